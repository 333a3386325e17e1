/*
 * Parses JSON text under stricter rules than the library's own, writes it back, and reads typed
 * members from objects. Parsing feeds SAX events to a builder that can stop at the first breach,
 * and its message becomes the JsonError. The typed getters share one lookup and differ in their
 * type check; the optional ones wrap them and let a member be absent or null. Library exceptions
 * from parsing and dumping are turned into error results.
 */
#include "corvent/base/json.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace corvent::json {
namespace {

// Builds the document through the SAX interface so that duplicate members,
// overflowing integers and excessive nesting are refused while parsing.
class StrictBuilder {
public:
    explicit StrictBuilder(ParseLimits limits) : limits_(limits) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) {
        // The lexer turns an integer that overflows u64 into a double; such a
        // number would lose its exact value, so it is refused.
        if (text.find_first_of(".eE") == std::string::npos) {
            return fail("integer out of range: " + text);
        }
        return add(Json(v));
    }
    bool string(Json::string_t& v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& k) {
        // The set on top belongs to the innermost open object, so the same name may appear again
        // in a nested or sibling object. k is copied here because it is moved below.
        if (!keys_.back().insert(k).second) {
            return fail("duplicate member \"" + k + "\"");
        }
        // Held until the member's value arrives; insert then uses it up.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    // Moves the document out, so it is good for one call, after a parse that succeeded.
    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string message) {
        // The first message stays, so a later one cannot hide the cause.
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Puts the value where the parse now stands, as root, array element or member, and returns its
    // address there, which open needs for the stack.
    Json* insert(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            // The address may change when this array grows, but it grows only while it is on top
            // of the stack, when no child of it is open. So the pointers in stack_ stay valid.
            return &top.back();
        }
        auto [it, inserted] = top.get_ref<Json::object_t&>().emplace(std::move(pending_key_), std::move(value));
        (void)inserted;
        return &it->second;
    }

    bool add(Json value) {
        // A scalar is never a parent, so its address is not kept.
        insert(std::move(value));
        return true;
    }

    bool open(Json container) {
        // Counts open containers. With max_depth 2, [[1]] passes and the third bracket of [[[1]]]
        // is refused.
        if (stack_.size() >= limits_.max_depth) {
            return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
        }
        stack_.push_back(insert(std::move(container)));
        // Arrays get a set too, though unused, so that keys_ and stack_ stay the same height and
        // close can pop both.
        keys_.emplace_back();
        return true;
    }

    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    ParseLimits limits_;
    Json root_;
    std::vector<Json*> stack_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string pending_key_;
    std::string error_;
};

std::expected<std::string, JsonError> dump(const Json& value, int indent) {
    try {
        // The strict handler throws on a string that is not valid UTF-8 instead of replacing the
        // bad bytes; the catch turns that into an error.
        return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected(JsonError{ex.what()});
    }
}

std::string type_error(std::string_view key, std::string_view expected) {
    return "member \"" + std::string(key) + "\" must be " + std::string(expected);
}

}  // namespace

std::expected<Json, JsonError> parse_strict(std::string_view text, ParseLimits limits) {
    // The lexer takes a NUL byte for the end of the input, which would let
    // anything after it through; a raw NUL is never valid JSON text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(JsonError{"unexpected NUL byte at offset " + std::to_string(nul)});
    }
    StrictBuilder builder(limits);
    bool ok = false;
    try {
        // The final true makes the parser refuse anything but whitespace after the document.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected(JsonError{ex.what()});
    }
    if (!ok) {
        return std::unexpected(JsonError{builder.error().empty() ? "invalid JSON" : builder.error()});
    }
    return builder.take();
}

// An indent of 2 spreads the text over lines; the -1 of dump_compact puts it all on one line.
std::expected<std::string, JsonError> dump_pretty(const Json& value) { return dump(value, 2); }
std::expected<std::string, JsonError> dump_compact(const Json& value) { return dump(value, -1); }

// Rebuilds the value with members added in byte order of their names, at all levels. Arrays keep
// their order: {"b":1,"a":[2,1]} is rebuilt as a, then b, with [2,1] unchanged.
Json with_sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(with_sorted_keys(element));
        return out;
    }
    if (!value.is_object()) return value;
    // The views and pointers refer into value, so sorting moves no subtree; value must stay
    // unchanged until the loop below is done.
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::ranges::sort(members, {}, &std::pair<std::string_view, const Json*>::first);
    Json out = Json::object();
    for (const auto& [key, member] : members) out.emplace(std::string(key), with_sorted_keys(*member));
    return out;
}

// Null stands both for a missing member and for a value that is no object; member tells the two
// apart. The pointer leads into the object and is good only as long as that member lives.
const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::expected<const Json*, JsonError> member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(JsonError{"expected an object"});
    const Json* found = find_member(object, key);
    if (found == nullptr) return std::unexpected(JsonError{"missing member \"" + std::string(key) + "\""});
    return found;
}

std::optional<std::uint64_t> as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A non-negative number can still be stored as signed, for example when code set it from an
    // int. Negative numbers and doubles, even 1.0, give nullopt.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& value) {
    // Has to come first: is_number_integer is also true for unsigned values, and reading a large
    // one as signed would wrap. 9223372036854775808, one above INT64_MAX, gives nullopt.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::expected<std::string, JsonError> get_string(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return std::unexpected(m.error());
    // A member that is present but null fails here as a wrong type; get_optional_string accepts
    // it.
    if (!(*m)->is_string()) return std::unexpected(JsonError{type_error(key, "a string")});
    return (*m)->get<std::string>();
}

std::expected<bool, JsonError> get_bool(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_boolean()) return std::unexpected(JsonError{type_error(key, "a boolean")});
    return (*m)->get<bool>();
}

std::expected<std::uint64_t, JsonError> get_u64(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return std::unexpected(m.error());
    auto v = as_u64(**m);
    if (!v) return std::unexpected(JsonError{type_error(key, "a non-negative integer")});
    return *v;
}

std::expected<std::int64_t, JsonError> get_i64(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return std::unexpected(m.error());
    auto v = as_i64(**m);
    if (!v) return std::unexpected(JsonError{type_error(key, "an integer")});
    return *v;
}

std::expected<double, JsonError> get_number(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return std::unexpected(m.error());
    // Integers pass as well; beyond 2^53 the conversion to double may round them.
    if (!(*m)->is_number()) return std::unexpected(JsonError{type_error(key, "a number")});
    return (*m)->get<double>();
}

namespace {
// Runs the strict getter only when there is a value to check. Absent and null both give an empty
// optional, while a wrong type is still an error, so "5" for a number is not taken as absent.
template <typename T, typename Getter>
std::expected<std::optional<T>, JsonError> optional_member(const Json& object, std::string_view key, Getter get) {
    if (!object.is_object()) return std::unexpected(JsonError{"expected an object"});
    const Json* found = find_member(object, key);
    if (found == nullptr || found->is_null()) return std::optional<T>{};
    auto v = get(object, key);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
}
}  // namespace

std::expected<std::optional<std::string>, JsonError> get_optional_string(const Json& object, std::string_view key) {
    return optional_member<std::string>(object, key, get_string);
}
std::expected<std::optional<bool>, JsonError> get_optional_bool(const Json& object, std::string_view key) {
    return optional_member<bool>(object, key, get_bool);
}
std::expected<std::optional<std::uint64_t>, JsonError> get_optional_u64(const Json& object, std::string_view key) {
    return optional_member<std::uint64_t>(object, key, get_u64);
}
std::expected<std::optional<std::int64_t>, JsonError> get_optional_i64(const Json& object, std::string_view key) {
    return optional_member<std::int64_t>(object, key, get_i64);
}

}  // namespace corvent::json
