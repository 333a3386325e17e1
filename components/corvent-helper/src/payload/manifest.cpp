// Reading "manifest.json": object or positional records, digests checked only
// where they are looked up.
#include <algorithm>

#include "corvent/base/ascii.hpp"
#include "corvent/base/json.hpp"
#include "corvent/helper/payload_manifest.hpp"

namespace corvent::helper {
namespace {

using json::Json;

// The values of a record, by key from an object or by position from an array
// of exactly `keys.size()` values.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string> record_values(const Json& value, const char* record,
                                                                     const std::array<const char*, N>& keys) {
    // The pointers lead into `value`, so they are good only while that JSON tree lives. On success
    // none of them is null, which text_value relies on.
    std::array<const Json*, N> out{};
    if (value.is_array()) {
        // The array form is strict about its length, while an object may carry further keys, since
        // only the listed ones are looked up. A geodata entry with a third value is refused as an
        // array but accepted as an object.
        if (value.size() != N) return std::unexpected(std::string(record) + " has the wrong number of values");
        for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
        return out;
    }
    if (!value.is_object()) return std::unexpected(std::string(record) + " is neither an object nor an array");
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = json::find_member(value, keys[i]);
        if (!out[i]) return std::unexpected(std::string(record) + " lacks \"" + keys[i] + "\"");
    }
    return out;
}

// Dereferences without a null check, so it may only be given pointers from a successful
// record_values.
std::expected<std::string, std::string> text_value(const Json* value, const char* what) {
    if (!value->is_string()) return std::unexpected(std::string(what) + " is not a text");
    return value->get<std::string>();
}

// Takes the digest as any text; its form is checked by lower_digest once the entry is asked for.
// If both values are wrong, the name is the one reported.
std::expected<Geodata, std::string> geodata_record(const Json& value) {
    auto values = record_values<2>(value, "geodata entry", {"name", "sha256"});
    if (!values) return std::unexpected(values.error());
    auto name = text_value((*values)[0], "geodata name");
    auto sha256 = text_value((*values)[1], "geodata sha256");
    if (!name) return std::unexpected(name.error());
    if (!sha256) return std::unexpected(sha256.error());
    return Geodata{std::move(*name), std::move(*sha256)};
}

// Both forms can be mixed at each level: [["ab"], [["x", "cd"]]] reads the same as an object whose
// executable has sha256 "ab" and whose geodata holds one entry named "x" with sha256 "cd".
std::expected<RawManifest, std::string> manifest_record(const Json& root) {
    auto values = record_values<2>(root, "manifest", {"executable", "geodata"});
    if (!values) return std::unexpected(values.error());
    auto executable = record_values<1>(*(*values)[0], "executable", {"sha256"});
    if (!executable) return std::unexpected(executable.error());
    auto sha256 = text_value((*executable)[0], "executable sha256");
    if (!sha256) return std::unexpected(sha256.error());
    const Json& list = *(*values)[1];
    if (!list.is_array()) return std::unexpected("geodata is not an array");
    // An empty geodata list is accepted here; the lack shows only when manifest_digest looks for a
    // name.
    RawManifest manifest{std::move(*sha256), {}};
    for (const Json& entry : list) {
        auto record = geodata_record(entry);
        if (!record) return std::unexpected(record.error());
        manifest.geodata.push_back(std::move(*record));
    }
    return manifest;
}

// Brings digests to one case, because check_payload_file compares them as plain strings.
std::expected<std::string, PayloadError> lower_digest(std::string_view digest, std::string_view name) {
    if (!is_sha256_hex(digest)) {
        return std::unexpected(PayloadError::manifest_invalid("digest of " + std::string(name) + " is not 64 hexadecimal digits"));
    }
    return ascii::lower(digest);
}

}  // namespace

// A SHA-256 digest has 32 bytes and each takes two digits, hence 64. The length is tested first,
// so an empty text fails although all_of would accept it.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), ascii::is_hex_digit);
}

// The record readers report plain text; this is where it becomes a PayloadError, so callers see
// the same kind for broken JSON and for a wrong structure.
std::expected<RawManifest, PayloadError> parse_raw_manifest(std::string_view bytes) {
    auto root = json::parse_strict(bytes);
    if (!root) return std::unexpected(PayloadError::manifest_invalid(root.error().message));
    auto manifest = manifest_record(*root);
    if (!manifest) return std::unexpected(PayloadError::manifest_invalid(manifest.error()));
    return std::move(*manifest);
}

// Names must match exactly, case included, and with duplicate entries the first one counts.
std::expected<std::string, PayloadError> manifest_digest(const std::vector<Geodata>& geodata, std::string_view name) {
    const auto entry = std::find_if(geodata.begin(), geodata.end(), [&](const Geodata& g) { return g.name == name; });
    if (entry == geodata.end()) {
        return std::unexpected(PayloadError::manifest_invalid("no geodata entry " + std::string(name)));
    }
    return lower_digest(entry->sha256, name);
}

// Slot i of the result belongs to kPayloadFiles[i], the pairing verify_installed_payload relies
// on. Slot 0 is the executable, which has its own record; the others are found by name, so the
// order of the geodata list does not matter. Entries for other names are ignored, even if their
// digests are malformed.
std::expected<PayloadDigests, PayloadError> parse_manifest(std::string_view bytes) {
    auto manifest = parse_raw_manifest(bytes);
    if (!manifest) return std::unexpected(manifest.error());
    PayloadDigests digests;
    auto executable = lower_digest(manifest->executable_sha256, kPayloadFiles[0]);
    if (!executable) return std::unexpected(executable.error());
    digests[0] = std::move(*executable);
    for (std::size_t i = 1; i < kPayloadFiles.size(); ++i) {
        auto digest = manifest_digest(manifest->geodata, kPayloadFiles[i]);
        if (!digest) return std::unexpected(digest.error());
        digests[i] = std::move(*digest);
    }
    return digests;
}

}  // namespace corvent::helper
