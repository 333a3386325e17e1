#pragma once
// The YAML document tree that profiles are read into and written from.
//
// Mappings keep their keys in insertion order, because profile rewrites must
// leave untouched keys where the subscription put them. Scalars remember their
// written text and style so that a value passes through a rewrite as written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::profile {

enum class NodeKind : std::uint8_t { Null, Bool, Number, Text, List, Mapping, Tagged };

enum class ScalarStyle : std::uint8_t { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

enum class CollectionStyle : std::uint8_t { Block, Flow };

// A standard tag written explicitly on a node ("!!str 80"). It decides the
// node's kind and is written back, but is not a tagged value: only other tags
// wrap their node in a `Tagged` node.
enum class CoreTag : std::uint8_t { None, Str, Int, Float, Bool, Null, Seq, Map };

// Collections nest at most this deep in trees the reader builds, and the
// profile rewrites never nest deeper than what they read. Walks that recurse
// stop at this depth; copying and destroying a node recurse as well, which this
// bound keeps shallow.
inline constexpr std::size_t kMaxNodeDepth = 64;

class Node {
public:
    Node() = default;  // null

    static Node null();
    static Node boolean(bool value);
    static Node number(std::int64_t value);
    // `literal` must be a number as YAML writes it ("600", "-1.5").
    static Node number_literal(std::string literal);
    static Node text(std::string value, ScalarStyle style = ScalarStyle::Any);
    static Node list(CollectionStyle style = CollectionStyle::Block);
    static Node mapping(CollectionStyle style = CollectionStyle::Block);
    static Node tagged(std::string tag, Node inner);
    // A scalar exactly as the reader saw it; the caller has resolved the kind.
    static Node scalar(NodeKind kind, std::string written, ScalarStyle style, CoreTag tag);

    NodeKind kind() const { return kind_; }
    bool is_null() const { return kind_ == NodeKind::Null; }
    bool is_text() const { return kind_ == NodeKind::Text; }
    bool is_list() const { return kind_ == NodeKind::List; }
    bool is_mapping() const { return kind_ == NodeKind::Mapping; }
    bool is_tagged() const { return kind_ == NodeKind::Tagged; }
    bool is_scalar() const { return kind_ <= NodeKind::Text; }

    // The node with any tags looked through.
    const Node& plain() const;
    Node& plain();

    CoreTag core_tag() const { return core_tag_; }

    // Scalars: the text as written ("true", "0x1F", "a b").
    const std::string& scalar_text() const { return text_; }
    ScalarStyle scalar_style() const { return scalar_style_; }
    // The value of a `Bool` node (tags are not looked through).
    std::optional<bool> as_bool() const;
    // The value of a `Text` node (tags are not looked through).
    const std::string* as_text() const { return kind_ == NodeKind::Text ? &text_ : nullptr; }
    // True only for the boolean true, looking through tags.
    bool is_plain_true() const;

    // Tagged values.
    const std::string& tag() const { return text_; }
    const Node& inner() const { return children_.front(); }
    Node& inner() { return children_.front(); }

    CollectionStyle collection_style() const { return collection_style_; }
    void set_collection_style(CollectionStyle style) { collection_style_ = style; }

    // Lists: items; mappings: entries.
    std::size_t size() const { return kind_ == NodeKind::Mapping ? children_.size() / 2 : children_.size(); }
    bool empty() const { return children_.empty(); }

    std::span<const Node> items() const;
    std::span<Node> items();
    void push_back(Node item);

    // Mapping entries by position.
    const Node& key_at(std::size_t index) const { return children_[2 * index]; }
    const Node& value_at(std::size_t index) const { return children_[2 * index + 1]; }
    Node& value_at(std::size_t index) { return children_[2 * index + 1]; }

    // Mapping lookups by text key (a key is matched through its tags).
    std::optional<std::size_t> find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).has_value(); }
    const Node* get(std::string_view key) const;
    Node* get(std::string_view key);
    // The plain value of a key, or null when the key is missing.
    const Node* plain_get(std::string_view key) const;
    // The key's plain value when it is text; otherwise no text field.
    const std::string* text_field(std::string_view key) const;

    // Replaces an existing key's value where it stands, or appends the key.
    void set(std::string_view key, Node value);
    // Takes a key out; the last entry moves into its place. Missing: nothing.
    std::optional<Node> remove(std::string_view key);
    // Appends the key only when the mapping does not have it.
    bool insert_if_absent(std::string_view key, Node value);
    // Appends without looking for the key (for mappings being built afresh).
    void append(Node key, Node value);

    friend bool operator==(const Node& a, const Node& b);

    // Reserved for the reader, which fills children in order.
    std::vector<Node>& raw_children() { return children_; }
    const std::vector<Node>& raw_children() const { return children_; }

private:
    NodeKind kind_ = NodeKind::Null;
    ScalarStyle scalar_style_ = ScalarStyle::Plain;
    CollectionStyle collection_style_ = CollectionStyle::Block;
    CoreTag core_tag_ = CoreTag::None;
    std::string text_;             // scalar text, or the tag of a tagged value
    std::vector<Node> children_;   // list items, key/value pairs, or the tagged inner node
};

// A mapping copied with its entries sorted by key text (byte order; a key that
// is not text sorts as the empty text; of equal sort texts the later entry
// wins), lists copied item by item, every other node copied as it is.
Node canonical_copy(const Node& node);

// The text a mapping key sorts and matches by: its plain value's text, or
// empty when that is not text.
std::string_view key_text(const Node& key);

}  // namespace corvent::profile
