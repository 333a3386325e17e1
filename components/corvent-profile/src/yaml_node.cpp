/*
 * Implements the tree that profiles are read into, edited in and written from. A node keeps its
 * children in one flat vector: a list stores items, a mapping stores key and value alternately,
 * and a tagged node stores the single node it wraps. Lookups by key go through find, and get, set,
 * remove and the field helpers build on its index. Comparison and canonical copying work on whole
 * trees, the first with an explicit stack and the second by bounded recursion.
 */
#include "corvent/profile/yaml_node.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace corvent::profile {

Node Node::null() { return Node{}; }

Node Node::boolean(bool value) { return scalar(NodeKind::Bool, value ? "true" : "false", ScalarStyle::Plain, CoreTag::None); }

Node Node::number(std::int64_t value) { return number_literal(std::to_string(value)); }

Node Node::number_literal(std::string literal) {
    return scalar(NodeKind::Number, std::move(literal), ScalarStyle::Plain, CoreTag::None);
}

Node Node::text(std::string value, ScalarStyle style) {
    return scalar(NodeKind::Text, std::move(value), style, CoreTag::None);
}

Node Node::list(CollectionStyle style) {
    Node n;
    n.kind_ = NodeKind::List;
    n.collection_style_ = style;
    return n;
}

Node Node::mapping(CollectionStyle style) {
    Node n;
    n.kind_ = NodeKind::Mapping;
    n.collection_style_ = style;
    return n;
}

Node Node::tagged(std::string tag, Node inner) {
    Node n;
    n.kind_ = NodeKind::Tagged;
    n.text_ = std::move(tag);
    n.children_.push_back(std::move(inner));
    return n;
}

// The text is stored as given and not checked against the kind, so the caller must pass a spelling
// that fits.
Node Node::scalar(NodeKind kind, std::string written, ScalarStyle style, CoreTag tag) {
    Node n;
    n.kind_ = kind;
    n.text_ = std::move(written);
    n.scalar_style_ = style;
    n.core_tag_ = tag;
    return n;
}

// Looks through nested tags to the node inside; an untagged node returns itself. front() relies on
// a tagged node having its one child, which tagged() supplies.
const Node& Node::plain() const {
    const Node* n = this;
    while (n->kind_ == NodeKind::Tagged) n = &n->children_.front();
    return *n;
}

Node& Node::plain() {
    Node* n = this;
    while (n->kind_ == NodeKind::Tagged) n = &n->children_.front();
    return *n;
}

// Does not look through tags: a tagged true gives no value here, whereas is_plain_true accepts it.
std::optional<bool> Node::as_bool() const {
    if (kind_ != NodeKind::Bool) return std::nullopt;
    // The reader accepts only these spellings for booleans.
    return text_ == "true" || text_ == "True" || text_ == "TRUE";
}

bool Node::is_plain_true() const { return plain().as_bool() == true; }

std::span<const Node> Node::items() const {
    if (kind_ != NodeKind::List) return {};
    return children_;
}

std::span<Node> Node::items() {
    if (kind_ != NodeKind::List) return {};
    return children_;
}

void Node::push_back(Node item) { children_.push_back(std::move(item)); }

// Linear search in which the first match wins. Only text keys match, with or without a tag, so
// find("1") misses a key written as the number 1. The step of two visits keys alone, and slot 4 is
// reported as entry 2.
std::optional<std::size_t> Node::find(std::string_view key) const {
    if (kind_ != NodeKind::Mapping) return std::nullopt;
    for (std::size_t i = 0; i < children_.size(); i += 2) {
        const Node& k = children_[i].plain();
        if (k.kind_ == NodeKind::Text && k.text_ == key) return i / 2;
    }
    return std::nullopt;
}

const Node* Node::get(std::string_view key) const {
    const auto index = find(key);
    return index ? &value_at(*index) : nullptr;
}

Node* Node::get(std::string_view key) {
    const auto index = find(key);
    return index ? &value_at(*index) : nullptr;
}

const Node* Node::plain_get(std::string_view key) const {
    const Node* value = get(key);
    return value ? &value->plain() : nullptr;
}

const std::string* Node::text_field(std::string_view key) const {
    const Node* value = plain_get(key);
    return value ? value->as_text() : nullptr;
}

// An existing entry keeps its position and key node, and only the value changes. A new key goes to
// the end, which may move the children in memory and invalidate pointers obtained from get.
void Node::set(std::string_view key, Node value) {
    if (Node* existing = get(key)) {
        *existing = std::move(value);
        return;
    }
    append(Node::text(std::string(key)), std::move(value));
}

// Fills the gap with the last entry instead of shifting the rest, so order is not kept: removing b
// from a, b, c, d leaves a, d, c. Indexes held across the call may then name other entries.
std::optional<Node> Node::remove(std::string_view key) {
    const auto index = find(key);
    if (!index) return std::nullopt;
    const std::size_t slot = 2 * *index;
    Node removed = std::move(children_[slot + 1]);
    const std::size_t last = children_.size() - 2;
    // When the entry is already the last one, this avoids moving nodes onto themselves.
    if (slot != last) {
        children_[slot] = std::move(children_[last]);
        children_[slot + 1] = std::move(children_[last + 1]);
    }
    children_.resize(last);
    return removed;
}

bool Node::insert_if_absent(std::string_view key, Node value) {
    if (contains(key)) return false;
    append(Node::text(std::string(key)), std::move(value));
    return true;
}

// Adds the pair without looking for an equal key. Use set or insert_if_absent where the key may
// already exist.
void Node::append(Node key, Node value) {
    children_.push_back(std::move(key));
    children_.push_back(std::move(value));
}

bool operator==(const Node& a, const Node& b) {
    // Equality of values: style and how a scalar was written beyond its text do
    // not count. Compared with an explicit stack, so no tree is too deep for it.
    std::vector<std::pair<const Node*, const Node*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind_ != y->kind_ || x->core_tag_ != y->core_tag_) return false;
        switch (x->kind_) {
            case NodeKind::Null: continue;
            // Booleans compare by value, so True equals true. Numbers compare by spelling further
            // down, so 1 and 1.0 differ.
            case NodeKind::Bool:
                if (x->as_bool() != y->as_bool()) return false;
                continue;
            default: break;
        }
        if (x->text_ != y->text_ || x->children_.size() != y->children_.size()) return false;
        // Pushed in reverse so that the first child is compared first. Mapping entries are matched
        // by position, so the same entries in another order are unequal.
        for (std::size_t i = x->children_.size(); i-- > 0;) pending.emplace_back(&x->children_[i], &y->children_[i]);
    }
    return true;
}

std::string_view key_text(const Node& key) {
    const std::string* text = key.plain().as_text();
    return text ? std::string_view(*text) : std::string_view();
}

namespace {

Node canonical_copy_at(const Node& node, std::size_t depth) {
    // Reader-built trees are never deeper than kMaxNodeDepth; anything below that
    // is copied unsorted rather than walked further.
    if (depth >= kMaxNodeDepth) return node;
    if (node.is_list()) {
        Node out = Node::list(node.collection_style());
        out.raw_children().reserve(node.size());
        for (const Node& item : node.items()) out.push_back(canonical_copy_at(item, depth + 1));
        return out;
    }
    if (!node.is_mapping()) return node;

    std::vector<std::size_t> order(node.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so that among equal sort texts the later entry comes last and wins.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return key_text(node.key_at(a)) < key_text(node.key_at(b));
    });
    Node out = Node::mapping(node.collection_style());
    out.raw_children().reserve(node.raw_children().size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t index = order[i];
        // Equal sort texts are now neighbours, and all but the last of a run are skipped.
        if (i + 1 < order.size() && key_text(node.key_at(index)) == key_text(node.key_at(order[i + 1]))) {
            continue;
        }
        out.append(node.key_at(index), canonical_copy_at(node.value_at(index), depth + 1));
    }
    return out;
}

}  // namespace

Node canonical_copy(const Node& node) { return canonical_copy_at(node, 0); }

}  // namespace corvent::profile
