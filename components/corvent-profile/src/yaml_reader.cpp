// Builds the document tree from libyaml's event stream. The tree is built with
// an explicit stack, never by recursion, and every way a hostile document could
// make it grow (nesting, aliases, merge keys) is counted against the limits.
#include <yaml.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "scalar_resolution.hpp"

namespace corvent::profile {
namespace {

// Ties the parser's buffers to the scope of run, so that each early return releases them. Copying
// is disabled because two owners would delete the same parser.
struct ParserOwner {
    yaml_parser_t parser;
    ParserOwner() { yaml_parser_initialize(&parser); }
    ~ParserOwner() { yaml_parser_delete(&parser); }
    ParserOwner(const ParserOwner&) = delete;
    ParserOwner& operator=(const ParserOwner&) = delete;
};

// Holds one libyaml event at a time. filled records whether there is an event to delete, so reset
// can be called repeatedly and before the first parse.
struct EventOwner {
    yaml_event_t event{};
    bool filled = false;
    ~EventOwner() { reset(); }
    void reset() {
        if (filled) yaml_event_delete(&event);
        filled = false;
    }
};

std::string at_mark(std::string message, const yaml_mark_t& mark) {
    return std::move(message) + " at line " + std::to_string(mark.line + 1) + " column " +
           std::to_string(mark.column + 1);
}

// What an anchor stands for, with the cost of copying it.
struct Anchor {
    Node node;
    std::size_t nodes = 0;
    std::size_t text_bytes = 0;
    std::size_t height = 0;
};

struct Merge {
    std::size_t position;  // number of explicit entries before the merge key
    Node source;           // a mapping, or a list of mappings
};

// A collection that has started but not ended. The tag and anchor wait here until the end event,
// because the finished node is needed before it can be wrapped or remembered. expecting_value
// alternates between key and value in a mapping and is unused for a list.
struct Frame {
    Node node;
    std::string anchor;
    std::string custom_tag;
    yaml_mark_t mark{};
    std::size_t first_node = 0;   // node counter when the collection began
    std::size_t first_bytes = 0;  // scalar byte counter when it began
    // A collection without children has height 1, and add raises this as children arrive: a list
    // of scalars reaches 2.
    std::size_t height = 1;
    bool expecting_value = false;
    bool pending_merge = false;
    std::vector<Merge> merges;
};

ScalarStyle style_of(yaml_scalar_style_t style) {
    switch (style) {
        case YAML_PLAIN_SCALAR_STYLE: return ScalarStyle::Plain;
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
        default: return ScalarStyle::Any;
    }
}

// Returns None for tags outside the core prefix and also for unlisted names under it, such as
// binary. The callers then keep such a tag as a custom one.
CoreTag core_tag_of(std::string_view tag) {
    if (!tag.starts_with(detail::kCoreTagPrefix)) return CoreTag::None;
    const std::string_view name = tag.substr(detail::kCoreTagPrefix.size());
    if (name == "str") return CoreTag::Str;
    if (name == "int") return CoreTag::Int;
    if (name == "float") return CoreTag::Float;
    if (name == "bool") return CoreTag::Bool;
    if (name == "null") return CoreTag::Null;
    if (name == "seq") return CoreTag::Seq;
    if (name == "map") return CoreTag::Map;
    return CoreTag::None;
}

// Identity of a mapping key for duplicate detection (keys are scalars).
struct KeyId {
    NodeKind kind;
    std::string_view tag;
    std::string_view text;
    friend bool operator==(const KeyId&, const KeyId&) = default;
    friend bool operator<(const KeyId& a, const KeyId& b) {
        return std::tie(a.kind, a.tag, a.text) < std::tie(b.kind, b.tag, b.text);
    }
};

KeyId key_id(const Node& key) {
    const Node& plain = key.plain();
    return {plain.kind(), key.is_tagged() ? std::string_view(key.tag()) : std::string_view(),
            plain.scalar_text()};
}

// An owned form of KeyId, needed in finish_mapping because the keys are moved away while the set
// of seen keys is still in use. The zero byte keeps tag and text apart, so tag "ab" with text "c"
// differs from tag "a" with text "bc".
std::string key_id_string(const Node& key) {
    const KeyId id = key_id(key);
    std::string out(1, static_cast<char>(id.kind));
    out.append(id.tag).push_back('\0');
    out.append(id.text);
    return out;
}

// Builds one tree for one call of run: counters and anchors are not reset, and the root is moved
// out at the end. Each event handler returns false after storing a message in error_, and run
// turns that into the result. Open collections sit on stack_, and each finished node goes through
// add, which places it in the innermost open collection or makes it the root.
class TreeBuilder {
public:
    explicit TreeBuilder(const ReaderLimits& limits) : limits_(limits) {}

    std::expected<Node, YamlError> run(std::string_view text) {
        ParserOwner owner;
        yaml_parser_t& parser = owner.parser;
        // libyaml reads from this memory without copying it, so text must stay alive until the
        // loop is done.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        // Setting the encoding turns off detection; read_document has already checked that the
        // bytes are UTF-8.
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

        int documents = 0;
        EventOwner current;
        for (;;) {
            current.reset();
            if (!yaml_parser_parse(&parser, &current.event)) return parser_error(parser);
            current.filled = true;
            const yaml_event_t& event = current.event;
            switch (event.type) {
                case YAML_STREAM_END_EVENT:
                    // Without any document in the stream, root_ is still the default node, which
                    // is null.
                    return std::move(root_);
                case YAML_DOCUMENT_START_EVENT:
                    if (++documents > 1) return fail(at_mark("expected a single YAML document", event.start_mark));
                    break;
                case YAML_SCALAR_EVENT:
                    if (!on_scalar(event)) return std::unexpected(YamlError{std::move(error_)});
                    break;
                case YAML_ALIAS_EVENT:
                    if (!on_alias(event)) return std::unexpected(YamlError{std::move(error_)});
                    break;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    if (!on_collection_start(event)) return std::unexpected(YamlError{std::move(error_)});
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    if (!on_collection_end()) return std::unexpected(YamlError{std::move(error_)});
                    break;
                default:
                    break;
            }
        }
    }

private:
    static std::unexpected<YamlError> fail(std::string message) { return std::unexpected(YamlError{std::move(message)}); }

    static std::unexpected<YamlError> parser_error(const yaml_parser_t& parser) {
        // libyaml can fail without giving a problem text, so a general message stands in for it.
        std::string message = parser.problem ? parser.problem : "unreadable YAML";
        message = at_mark(std::move(message), parser.problem_mark);
        if (parser.context) message += std::string(", ") + parser.context;
        return fail(std::move(message));
    }

    // The rest of the model relies on trees being no deeper than kMaxNodeDepth.
    std::size_t max_depth() const { return std::min(limits_.max_depth, kMaxNodeDepth); }

    bool error(std::string message, const yaml_mark_t& mark) {
        error_ = at_mark(std::move(message), mark);
        return false;
    }

    // Anchors keep a copy of their node and every alias makes another; all
    // copies together are held to the alias budget.
    bool count_copy(std::size_t nodes, std::size_t text_bytes, const yaml_mark_t& mark) {
        copied_nodes_ += nodes;
        copied_bytes_ += text_bytes;
        if (copied_nodes_ > limits_.max_alias_nodes || copied_bytes_ > limits_.max_alias_bytes) {
            return error("anchors and aliases expand the document beyond its size limit", mark);
        }
        return true;
    }

    // Counts a node before it is built, so a document over the limit stops at the node that
    // crosses it.
    bool count_node(std::size_t text_bytes, const yaml_mark_t& mark) {
        ++nodes_;
        bytes_ += text_bytes;
        if (nodes_ > limits_.max_nodes) return error("document has too many nodes", mark);
        return true;
    }

    bool on_scalar(const yaml_event_t& event) {
        const auto& s = event.data.scalar;
        // The length is passed explicitly because a scalar may contain zero bytes, at which a C
        // string would end.
        std::string value(reinterpret_cast<const char*>(s.value), s.length);
        const ScalarStyle style = style_of(s.style);
        const std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
        if (!count_node(value.size(), event.start_mark)) return false;

        Node node;
        const CoreTag core = core_tag_of(tag);
        if (tag.empty()) {
            // Only unquoted scalars can be null, boolean or number: 12 is a number, "12" in quotes
            // is text.
            const NodeKind kind = style == ScalarStyle::Plain ? detail::resolve_plain(value) : NodeKind::Text;
            node = Node::scalar(kind, std::move(value), style, CoreTag::None);
        } else if (tag == "!") {
            node = Node::scalar(NodeKind::Text, std::move(value), style, CoreTag::None);
        } else if (core != CoreTag::None) {
            // The content must fit the tag whatever the quoting: !!bool "true" passes, but !!bool
            // yes is refused because yes resolves to text. A list or mapping tag on a scalar
            // reaches the default branch and fails.
            const NodeKind resolved = detail::resolve_plain(value);
            NodeKind kind = NodeKind::Text;
            bool fits = true;
            switch (core) {
                case CoreTag::Str: kind = NodeKind::Text; break;
                case CoreTag::Null: kind = NodeKind::Null; fits = resolved == NodeKind::Null; break;
                case CoreTag::Bool: kind = NodeKind::Bool; fits = resolved == NodeKind::Bool; break;
                case CoreTag::Int:
                case CoreTag::Float: kind = NodeKind::Number; fits = resolved == NodeKind::Number; break;
                default: fits = false; break;
            }
            if (!fits) return error("value does not match its tag " + std::string(tag), event.start_mark);
            node = Node::scalar(kind, std::move(value), style, core);
        } else if (tag == detail::kMergeTag) {
            node = Node::scalar(NodeKind::Text, std::move(value), ScalarStyle::Plain, CoreTag::None);
            // The tag is kept on the key so that is_merge_key recognises it whatever its text.
            node = Node::tagged(std::string(tag), std::move(node));
        } else {
            const NodeKind kind = style == ScalarStyle::Plain ? detail::resolve_plain(value) : NodeKind::Text;
            node = Node::tagged(std::string(tag), Node::scalar(kind, std::move(value), style, CoreTag::None));
        }
        if (s.anchor) {
            const std::size_t bytes = node.plain().scalar_text().size();
            if (!count_copy(1, bytes, event.start_mark)) return false;
            // Stored as a copy, since add takes the node itself. A repeated anchor name replaces
            // the earlier one, and later aliases get the new node.
            anchors_[reinterpret_cast<const char*>(s.anchor)] = Anchor{node, 1, bytes, 1};
        }
        return add(std::move(node), 1, event.start_mark);
    }

    bool on_alias(const yaml_event_t& event) {
        const auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        // A collection's anchor is registered when the collection ends, so an alias to it from
        // inside finds nothing, or an older anchor of that name. The tree therefore cannot contain
        // itself.
        if (it == anchors_.end()) return error("unknown anchor", event.start_mark);
        const Anchor& anchor = it->second;
        // The copy arrives with its full height at once: with 3 open collections and an anchor of
        // height 2, the deepest level is 5.
        if (stack_.size() + anchor.height > max_depth()) {
            return error("document nests too deeply", event.start_mark);
        }
        // The copy is charged twice, to the alias budget here and to the document totals below.
        // Both tests come before add makes the copy, so a refused expansion is not carried out.
        if (!count_copy(anchor.nodes, anchor.text_bytes, event.start_mark)) return false;
        nodes_ += anchor.nodes;
        bytes_ += anchor.text_bytes;
        if (nodes_ > limits_.max_nodes) return error("document has too many nodes", event.start_mark);
        return add(anchor.node, anchor.height, event.start_mark);
    }

    bool on_collection_start(const yaml_event_t& event) {
        if (stack_.size() + 1 > max_depth()) return error("document nests too deeply", event.start_mark);
        const bool is_mapping = event.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* anchor = is_mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        const yaml_char_t* tag_chars = is_mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        const bool flow = is_mapping ? event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                                     : event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        const std::string_view tag = tag_chars ? reinterpret_cast<const char*>(tag_chars) : "";
        const CollectionStyle style = flow ? CollectionStyle::Flow : CollectionStyle::Block;

        Frame frame;
        frame.node = is_mapping ? Node::mapping(style) : Node::list(style);
        const CoreTag core = core_tag_of(tag);
        if (core != CoreTag::None) {
            if (core != (is_mapping ? CoreTag::Map : CoreTag::Seq)) {
                return error("value does not match its tag " + std::string(tag), event.start_mark);
            }
            // The list and mapping factories set no core tag, so the node is rebuilt through
            // Node::scalar with the same kind. That call does not take a collection style, which
            // is why it is set again afterwards.
            frame.node = Node::scalar(frame.node.kind(), {}, ScalarStyle::Any, core);
            frame.node.set_collection_style(style);
        } else if (!tag.empty() && tag != "!") {
            frame.custom_tag = tag;
        }
        if (anchor) frame.anchor = reinterpret_cast<const char*>(anchor);
        frame.mark = event.start_mark;
        if (!count_node(0, event.start_mark)) return false;
        // Taken after the collection itself has been counted; on_collection_end relies on this
        // when it adds one.
        frame.first_node = nodes_;
        frame.first_bytes = bytes_;
        stack_.push_back(std::move(frame));
        return true;
    }

    bool on_collection_end() {
        // The frame must leave the stack before add runs, or the collection would be added to
        // itself instead of its parent.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        // Merges are expanded before the anchor is stored, so aliases copy the finished mapping
        // and do not merge again.
        if (frame.node.is_mapping() && !finish_mapping(frame)) return false;
        Node node = std::move(frame.node);
        if (!frame.custom_tag.empty()) node = Node::tagged(std::move(frame.custom_tag), std::move(node));
        if (!frame.anchor.empty()) {
            // The added one is the collection itself. If its own count brought nodes_ to 5 and two
            // scalars brought it to 7, the result is 7 - 5 + 1 = 3. Merge keys and overridden
            // entries stay in the figure, so it can exceed the nodes really left.
            const std::size_t nodes = nodes_ - frame.first_node + 1;
            const std::size_t bytes = bytes_ - frame.first_bytes;
            if (!count_copy(nodes, bytes, frame.mark)) return false;
            anchors_[frame.anchor] = Anchor{node, nodes, bytes, frame.height};
        }
        return add(std::move(node), frame.height, frame.mark);
    }

    // Quoting matters: a plain << merges, while "<<" in quotes is an ordinary key.
    static bool is_merge_key(const Node& key) {
        if (key.is_tagged()) return key.tag() == detail::kMergeTag;
        return key.is_text() && key.scalar_style() == ScalarStyle::Plain && key.scalar_text() == detail::kMergeKey;
    }

    bool add(Node node, std::size_t height, const yaml_mark_t& mark) {
        if (stack_.empty()) {
            root_ = std::move(node);
            return true;
        }
        Frame& parent = stack_.back();
        // Raised before the node is placed, so a merged mapping counts at its own depth even
        // though its entries end up one level higher.
        parent.height = std::max(parent.height, height + 1);
        auto& children = parent.node.raw_children();
        if (parent.node.is_list()) {
            children.push_back(std::move(node));
            return true;
        }
        if (!parent.expecting_value) {
            if (!node.plain().is_scalar()) return error("mapping keys must be scalars", mark);
            parent.expecting_value = true;
            if (is_merge_key(node)) {
                // The merge key is not stored as a child, so children stays in pairs and several
                // merge keys in one mapping do not count as duplicates.
                parent.pending_merge = true;
                return true;
            }
            children.push_back(std::move(node));
            return true;
        }
        parent.expecting_value = false;
        if (parent.pending_merge) {
            parent.pending_merge = false;
            const Node& source = node.plain();
            bool usable = source.is_mapping();
            if (source.is_list()) {
                // Tags on the items are ignored. An empty list passes and merges nothing.
                usable = std::all_of(source.items().begin(), source.items().end(),
                                     [](const Node& item) { return item.plain().is_mapping(); });
            }
            if (!usable) return error("a merge key needs a mapping or a list of mappings", mark);
            // Two children make one entry, so half the size is the number of explicit entries
            // before this point. finish_mapping uses it to put the merged entries there.
            parent.merges.push_back(Merge{children.size() / 2, std::move(node)});
            return true;
        }
        children.push_back(std::move(node));
        return true;
    }

    // Runs once per mapping, at its end. For a: 1, then a merge of {b: 9, c: 3}, then b: 2, the
    // merge position is 1: a is taken first, b: 9 is skipped because b is explicit, c: 3 is added,
    // and b: 2 follows. The result is a: 1, c: 3, b: 2.
    bool finish_mapping(Frame& frame) {
        std::vector<Node>& children = frame.node.raw_children();
        const std::size_t count = children.size() / 2;
        // Explicit keys must be unique.
        if (count <= 8) {
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t j = i + 1; j < count; ++j) {
                    if (key_id(children[2 * i]) == key_id(children[2 * j])) {
                        return error("duplicate mapping key", frame.mark);
                    }
                }
            }
        } else {
            std::vector<KeyId> ids;
            ids.reserve(count);
            for (std::size_t i = 0; i < count; ++i) ids.push_back(key_id(children[2 * i]));
            std::sort(ids.begin(), ids.end());
            if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
                return error("duplicate mapping key", frame.mark);
            }
        }
        if (frame.merges.empty()) return true;

        // Merged entries never override explicit keys, and an earlier merged
        // mapping wins over a later one; each lands where its merge key stood.
        std::unordered_set<std::string> seen;
        // All explicit keys are entered before merging starts, including those written after the
        // merge key, so they win regardless of position.
        for (std::size_t i = 0; i < count; ++i) seen.insert(key_id_string(children[2 * i]));
        std::vector<Node> merged;
        merged.reserve(children.size());
        std::size_t next_explicit = 0;
        // next_explicit only moves forward, so each explicit entry is moved out once. Merge
        // positions are recorded in document order and cannot decrease.
        auto take_explicit_until = [&](std::size_t position) {
            for (; next_explicit < position; ++next_explicit) {
                merged.push_back(std::move(children[2 * next_explicit]));
                merged.push_back(std::move(children[2 * next_explicit + 1]));
            }
        };
        // Entries can be moved out because the merge holds its own copy; the anchor it may have
        // come from is unaffected. The source was finished before it arrived here, so its own
        // merges are already expanded.
        auto merge_from = [&](Node& source) {
            auto& entries = source.plain().raw_children();
            for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
                // A failed insert means the key is explicit or came from an earlier source.
                // Successful inserts block later sources in turn.
                if (!seen.insert(key_id_string(entries[i])).second) continue;
                merged.push_back(std::move(entries[i]));
                merged.push_back(std::move(entries[i + 1]));
            }
        };
        for (Merge& merge : frame.merges) {
            take_explicit_until(merge.position);
            Node& source = merge.source.plain();
            if (source.is_mapping()) {
                merge_from(source);
            } else {
                for (Node& item : source.items()) merge_from(item);
            }
        }
        // Picks up the explicit entries after the last merge key, which would otherwise be lost
        // when children is replaced.
        take_explicit_until(count);
        children = std::move(merged);
        return true;
    }

    // Held by reference, so the limits must outlive the builder. read_document keeps both within
    // one call.
    const ReaderLimits& limits_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, Anchor> anchors_;
    Node root_;
    // Nodes and scalar bytes in the tree being built, alias copies included.
    std::size_t nodes_ = 0;
    std::size_t bytes_ = 0;
    std::size_t copied_nodes_ = 0;
    std::size_t copied_bytes_ = 0;
    std::string error_;
};

}  // namespace

std::expected<Node, YamlError> read_document(std::string_view text, const ReaderLimits& limits) {
    // The size is checked first, so an oversized input is refused without scanning its bytes or
    // starting the parser.
    if (text.size() > limits.max_input_bytes) {
        return std::unexpected(YamlError{"document is larger than " + std::to_string(limits.max_input_bytes) + " bytes"});
    }
    if (!utf::is_valid_utf8(text)) return std::unexpected(YamlError{"document is not valid UTF-8"});
    TreeBuilder builder(limits);
    return builder.run(text);
}

}  // namespace corvent::profile
