// Writes the document tree through libyaml's emitter. Scalars keep the style
// they were read with, unless that style would make them read back as another
// kind of value. Characters beyond the BMP are written as they are.
#include <yaml.h>

#include <string>

#include "astral_stand_ins.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "scalar_resolution.hpp"

namespace corvent::profile {
namespace {

// Ties the emitter's set-up and clean-up to one object's lifetime, so its buffers are freed on
// whichever path leaves the writer. Copying is deleted because two owners would delete the same
// buffers.
struct EmitterOwner {
    yaml_emitter_t emitter;
    EmitterOwner() { yaml_emitter_initialize(&emitter); }
    ~EmitterOwner() { yaml_emitter_delete(&emitter); }
    EmitterOwner(const EmitterOwner&) = delete;
    EmitterOwner& operator=(const EmitterOwner&) = delete;
};

// libyaml calls this with each chunk it flushes, and data is the std::string given to
// yaml_emitter_set_output. Returning 1 reports success; 0 would make the emitter stop with a write
// error.
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

const char* core_tag_name(CoreTag tag) {
    switch (tag) {
        case CoreTag::Str: return "str";
        case CoreTag::Int: return "int";
        case CoreTag::Float: return "float";
        case CoreTag::Bool: return "bool";
        case CoreTag::Null: return "null";
        case CoreTag::Seq: return "seq";
        case CoreTag::Map: return "map";
        case CoreTag::None: break;
    }
    return "";
}

// Any leaves the choice to the emitter, which picks a style from the text and the implicit flags.
yaml_scalar_style_t to_libyaml(ScalarStyle style) {
    switch (style) {
        case ScalarStyle::Plain: return YAML_PLAIN_SCALAR_STYLE;
        case ScalarStyle::SingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
        case ScalarStyle::DoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        case ScalarStyle::Literal: return YAML_LITERAL_SCALAR_STYLE;
        case ScalarStyle::Folded: return YAML_FOLDED_SCALAR_STYLE;
        case ScalarStyle::Any: break;
    }
    return YAML_ANY_SCALAR_STYLE;
}

// libyaml's event initialisers take non-const pointers but copy the text, so nothing is written
// through the cast. The string has to stay alive until the initialiser returns.
yaml_char_t* chars(const std::string& text) {
    return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

// Good for one document, since write() moves output_ out and failure() moves error_ out. The
// emitter keeps a pointer to output_, so the object must stay where it was built.
class Writer {
public:
    explicit Writer(const detail::AstralStandIns& stand_ins) : stand_ins_(stand_ins) {
        yaml_emitter_t& e = owner_.emitter;
        yaml_emitter_set_output(&e, append_output, &output_);
        yaml_emitter_set_encoding(&e, YAML_UTF8_ENCODING);
        yaml_emitter_set_unicode(&e, 1);
        yaml_emitter_set_indent(&e, 2);
        // No folding of long lines: long names and URLs stay on one line.
        yaml_emitter_set_width(&e, -1);
        yaml_emitter_set_break(&e, YAML_LN_BREAK);
    }

    // The emitter accepts events only in this nesting: stream, document, root node, then the two
    // ends. One event variable can be reused because emit() hands each event over before the next
    // is initialised.
    std::expected<std::string, YamlError> write(const Node& root) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (!emit(event)) return failure();
        // The final 1 marks the document start as implicit, which keeps a "---" line out of the
        // output.
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        if (!emit(event)) return failure();
        if (!write_node(root, nullptr, 0)) return failure();
        yaml_document_end_event_initialize(&event, 1);
        if (!emit(event)) return failure();
        yaml_stream_end_event_initialize(&event);
        if (!emit(event)) return failure();
        return std::move(output_);
    }

private:
    bool emit(yaml_event_t& event) {
        // yaml_emitter_emit takes the event over, also when it fails.
        return yaml_emitter_emit(&owner_.emitter, &event) != 0;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // A message set by fail() wins over the emitter's own problem text; the fixed text covers the
    // case where neither exists.
    std::unexpected<YamlError> failure() {
        if (error_.empty()) error_ = owner_.emitter.problem ? owner_.emitter.problem : "unable to write YAML";
        return std::unexpected(YamlError{std::move(error_)});
    }

    // `tag` is the tag of an enclosing tagged value, if any. `depth` counts the
    // enclosing collections, as the reader's depth limit does.
    bool write_node(const Node& node, const std::string* tag, std::size_t depth) {
        // The root has depth 0, so a node at exactly kMaxNodeDepth is still written and one level
        // deeper is refused. The check also bounds the recursion.
        if (depth > kMaxNodeDepth) return fail("document nests too deeply to be written");
        // Declared outside the if because tag, and through it tag_chars, points into this string
        // until the event has been initialised.
        std::string core;
        if (!tag && node.core_tag() != CoreTag::None) {
            core = std::string(detail::kCoreTagPrefix) + core_tag_name(node.core_tag());
            tag = &core;
        }
        yaml_char_t* tag_chars = tag ? chars(*tag) : nullptr;
        const int implicit = tag ? 0 : 1;
        yaml_event_t event;
        switch (node.kind()) {
            case NodeKind::Tagged:
                // A tag can already be set here in two ways: handed down by an enclosing tagged
                // value, or taken from this node's own core tag.
                if (tag) return fail("a tagged value cannot carry a second tag");
                // The depth stays the same because a tag is not a collection. The inner node
                // writes the tag as part of its own event.
                return write_node(node.inner(), &node.tag(), depth);
            case NodeKind::List: {
                const auto style = node.collection_style() == CollectionStyle::Flow ? YAML_FLOW_SEQUENCE_STYLE
                                                                                    : YAML_BLOCK_SEQUENCE_STYLE;
                if (!yaml_sequence_start_event_initialize(&event, nullptr, tag_chars, implicit, style)) {
                    return fail("unable to write a list");
                }
                if (!emit(event)) return false;
                for (const Node& item : node.items()) {
                    // Items get no tag, as the one handed down belongs to the list itself and was
                    // used in its start event.
                    if (!write_node(item, nullptr, depth + 1)) return false;
                }
                yaml_sequence_end_event_initialize(&event);
                return emit(event);
            }
            case NodeKind::Mapping: {
                const auto style = node.collection_style() == CollectionStyle::Flow ? YAML_FLOW_MAPPING_STYLE
                                                                                    : YAML_BLOCK_MAPPING_STYLE;
                if (!yaml_mapping_start_event_initialize(&event, nullptr, tag_chars, implicit, style)) {
                    return fail("unable to write a mapping");
                }
                if (!emit(event)) return false;
                for (std::size_t i = 0; i < node.size(); ++i) {
                    // The emitter tells keys from values only by their alternation, so each key
                    // must be followed directly by its value.
                    if (!write_node(node.key_at(i), nullptr, depth + 1)) return false;
                    if (!write_node(node.value_at(i), nullptr, depth + 1)) return false;
                }
                yaml_mapping_end_event_initialize(&event);
                return emit(event);
            }
            default:
                return write_scalar(node, tag_chars);
        }
    }

    bool write_scalar(const Node& node, yaml_char_t* tag) {
        const std::string& text = node.scalar_text();
        static const std::string kNull = "null";
        // A null read from nothing, as in "key:", has empty text and is written as the word null.
        // A null spelled "~" keeps its spelling.
        const std::string& as_read = (node.is_null() && text.empty()) ? kNull : text;
        const std::string substituted = stand_ins_.empty() ? std::string() : stand_ins_.substitute(as_read);
        const std::string& written = stand_ins_.empty() ? as_read : substituted;
        yaml_scalar_style_t style = to_libyaml(node.scalar_style());
        // With a tag both flags stay 0, which makes the emitter write the tag out, and the style
        // stays as read.
        int plain_implicit = 0;
        int quoted_implicit = 0;
        if (!tag) {
            if (node.is_text()) {
                // Text goes unquoted only where it cannot be read back as anything else.
                const bool plain_ok = node.scalar_style() == ScalarStyle::Any
                                          ? !detail::plain_text_is_ambiguous(text)
                                          : detail::resolve_plain(text) == NodeKind::Text && text != detail::kMergeKey;
                plain_implicit = plain_ok ? 1 : 0;
                quoted_implicit = 1;
                // With plain_implicit at 0 and no tag, the emitter has to quote. The text 204
                // comes out as '204', where a bare 204 would be read back as a number.
                if (!plain_ok && style == YAML_PLAIN_SCALAR_STYLE) style = YAML_ANY_SCALAR_STYLE;
            } else {
                // Numbers, booleans and nulls must stay unquoted, since quotes would turn them
                // into text.
                plain_implicit = 1;
                style = YAML_PLAIN_SCALAR_STYLE;
            }
        }
        yaml_event_t event;
        if (!yaml_scalar_event_initialize(&event, nullptr, tag, chars(written), static_cast<int>(written.size()),
                                          plain_implicit, quoted_implicit, style)) {
            return fail("unable to write a scalar that is not valid UTF-8");
        }
        return emit(event);
    }

    // Held by reference, so it must outlive the Writer; write_document declares it first for that
    // reason.
    const detail::AstralStandIns& stand_ins_;
    EmitterOwner owner_;
    std::string output_;
    std::string error_;
};

}  // namespace

// The substitutions are worked out from the whole tree before any output, applied scalar by scalar
// in write_scalar, and reversed once over the finished text. An error, or a tree that needs none,
// skips the last step.
std::expected<std::string, YamlError> write_document(const Node& root) {
    const detail::AstralStandIns stand_ins(root);
    Writer writer(stand_ins);
    auto text = writer.write(root);
    if (!text || stand_ins.empty()) return text;
    return stand_ins.restore(*text);
}

}  // namespace corvent::profile
