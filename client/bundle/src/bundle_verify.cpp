/*
 * Checks a bundle directory against its signed manifest and loads the listed files into memory.
 * read_bundle_manifest takes bundle.json through signature, payload fields, brand, shell range and
 * file list, in that order, and install_staged uses it alone to judge an unpacked zip.
 * verify_bundle_dir builds on it, then reads each listed file and compares size and SHA-256. The
 * first failing check decides the VerifyError, so moving a check changes what callers see.
 */
#include "corvent/bundle/bundle_verify.hpp"

#include <set>

#include "corvent/base/crypto.hpp"
#include "corvent/base/json.hpp"
#include "corvent/bundle/bundle_path.hpp"
#include "corvent/update/signed_manifest.hpp"
#include "hex_digest.hpp"

namespace corvent::bundle {
namespace {

using detail::lower_hex_digest;
namespace fs = std::filesystem;
using json::Json;
using Error = std::unexpected<VerifyError>;

// The entry's bytes: a missing entry, a folder or a link is `absent`; one
// that exists but cannot be read now is Unavailable.
std::expected<std::string, VerifyError> read_entry(BundleFiles& files, const fs::path& path,
                                                   std::uint64_t limit, VerifyError absent,
                                                   VerifyError oversized) {
    const auto info = files.inspect(path);
    if (!info) return Error(info.error().not_found ? absent : VerifyError::Unavailable);
    if (info->type != EntryType::File) return Error(absent);
    if (info->size > limit) return Error(oversized);
    auto reader = files.open_read(path);
    if (!reader) return Error(reader.error().not_found ? absent : VerifyError::Unavailable);
    // One byte more than the inspected size is asked for, so growth since inspect can show: with
    // size and limit both 100, a 101st byte takes filled over the limit.
    std::string bytes(static_cast<std::size_t>(info->size) + 1, '\0');
    std::size_t filled = 0;
    // A read may deliver less than asked, so reading goes on until the buffer is full or 0 bytes
    // come back.
    while (filled < bytes.size()) {
        auto got = (*reader)->read_at(
            filled, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
        if (!got) return Error(VerifyError::Unavailable);
        if (*got == 0) break;
        filled += *got;
    }
    if (filled > limit) return Error(oversized);
    // Cuts off the spare byte, and the unfilled rest if the file shrank since inspect.
    bytes.resize(filled);
    return bytes;
}

std::expected<BundleFile, VerifyError> read_file_entry(const Json& entry) {
    if (!entry.is_object()) return Error(VerifyError::Malformed);
    auto path = json::get_string(entry, "path");
    auto sha = json::get_string(entry, "sha256");
    auto size = json::get_u64(entry, "size");
    if (!path || !sha || !size) return Error(VerifyError::Malformed);
    return BundleFile{std::move(*path), std::move(*sha), *size};
}

// The payload's fields as written; the version texts are read in check order.
struct RawPayload {
    // Its shell_min and shell_max are not usable until check_payload fills them from the texts
    // below.
    BundlePayload payload;
    std::string shell_min;
    std::optional<std::string> shell_max;
};

std::expected<RawPayload, VerifyError> read_payload(std::string_view text) {
    const auto document = json::parse_strict(text);
    if (!document || !document->is_object()) return Error(VerifyError::Malformed);
    const auto schema = json::get_i64(*document, "schema");
    const auto kind = json::get_string(*document, "kind");
    auto brand = json::get_string(*document, "brand");
    const auto version = json::get_u64(*document, "version");
    auto shell_min = json::get_string(*document, "shellMin");
    auto shell_max = json::get_optional_string(*document, "shellMax");
    const Json* list = json::find_member(*document, "files");
    if (!schema || !kind || !brand || !version || !shell_min || !shell_max || list == nullptr || !list->is_array()) {
        return Error(VerifyError::Malformed);
    }
    RawPayload raw{BundlePayload{*version, std::move(*brand), {}, std::nullopt, {}}, std::move(*shell_min),
                   std::move(*shell_max)};
    raw.payload.files.reserve(list->size());
    for (const Json& entry : *list) {
        auto file = read_file_entry(entry);
        if (!file) return Error(file.error());
        raw.payload.files.push_back(std::move(*file));
    }
    if (*schema != 1 || *kind != "ui-bundle") return Error(VerifyError::Malformed);
    return raw;
}

std::expected<void, VerifyError> check_files(const std::vector<BundleFile>& files) {
    // The count is limited before the loop, so an oversized list costs no work per file.
    if (files.size() > BundleLimits::kFiles) return Error(VerifyError::TooLarge);
    if (files.empty()) return Error(VerifyError::NoEntry);
    // The views point into the paths of files, which must stay unchanged while seen is in use.
    std::set<std::string_view> seen;
    std::uint64_t total = 0;
    bool entry = false;
    for (const BundleFile& file : files) {
        // A path listed twice counts as unsafe too: insert reports the duplicate, and one file
        // cannot answer to two entries.
        if (!safe_relative_path(file.path) || !seen.insert(file.path).second) return Error(VerifyError::UnsafePath);
        if (!lower_hex_digest(file.sha256)) return Error(VerifyError::Malformed);
        // An overflowing sum sticks at UINT64_MAX instead of wrapping to a small number that would
        // pass the limit below: UINT64_MAX - 1 plus 5 would wrap to 3.
        total = total + file.size < total ? UINT64_MAX : total + file.size;
        entry = entry || file.path == "index.html";
    }
    if (total > BundleLimits::kTotalBytes) return Error(VerifyError::TooLarge);
    if (!entry) return Error(VerifyError::NoEntry);
    return {};
}

// From the brand on, in check order.
std::expected<BundlePayload, VerifyError> check_payload(RawPayload raw, const BundleTrust& trust) {
    // Comes first, so a bundle of another brand reports WrongBrand even when its versions or files
    // are faulty as well.
    if (raw.payload.brand != trust.brand) return Error(VerifyError::WrongBrand);
    const auto min = update::parse_version(raw.shell_min);
    const auto max = raw.shell_max ? update::parse_version(*raw.shell_max) : std::nullopt;
    // An empty max has two causes: an absent shellMax is allowed, a present one that does not
    // parse is Malformed, hence the second look at raw.shell_max.
    if (!min || (raw.shell_max && !max)) return Error(VerifyError::Malformed);
    // Both ends belong to the range, as in check_shell for the release.
    if (trust.shell < *min || (max && trust.shell > *max)) return Error(VerifyError::ShellIncompatible);
    if (auto checked = check_files(raw.payload.files); !checked) return Error(checked.error());
    raw.payload.shell_min = *min;
    raw.payload.shell_max = max;
    // The explicit move is needed because a member of a parameter would otherwise be copied on
    // return.
    return std::move(raw.payload);
}

}  // namespace

// install_staged appends these words to "bundle-verify:", so changing one changes the outcome text
// that the sync reports.
std::string_view to_string(VerifyError error) {
    switch (error) {
        case VerifyError::Missing: return "missing";
        case VerifyError::Malformed: return "malformed";
        case VerifyError::BadSignature: return "bad-signature";
        case VerifyError::WrongBrand: return "wrong-brand";
        case VerifyError::ShellIncompatible: return "shell-incompatible";
        case VerifyError::UnsafePath: return "unsafe-path";
        case VerifyError::TooLarge: return "too-large";
        case VerifyError::FileMismatch: return "file-mismatch";
        case VerifyError::NoEntry: return "no-entry";
        case VerifyError::VersionMismatch: return "version-mismatch";
        case VerifyError::NoRoot: return "no-root";
        case VerifyError::Unavailable: return "unavailable";
    }
    return "malformed";
}

std::string hex_lower(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }

std::expected<BundlePayload, VerifyError> read_bundle_manifest(BundleFiles& files, const fs::path& directory,
                                                               const BundleTrust& trust) {
    auto text = read_entry(files, directory / "bundle.json", BundleLimits::kManifestBytes, VerifyError::Missing,
                           VerifyError::TooLarge);
    if (!text) return Error(text.error());
    const auto manifest = update::SignedManifest::parse(*text);
    if (!manifest) return Error(VerifyError::Malformed);
    // The payload is not parsed until the signature holds, so its fields cannot influence the
    // result before that.
    if (!manifest->verify(trust.keys)) return Error(VerifyError::BadSignature);
    auto raw = read_payload(manifest->payload);
    if (!raw) return Error(raw.error());
    return check_payload(std::move(*raw), trust);
}

std::expected<std::shared_ptr<const VerifiedBundle>, VerifyError> verify_bundle_dir(BundleFiles& files,
                                                                                   const fs::path& directory,
                                                                                   const BundleTrust& trust) {
    const auto payload = read_bundle_manifest(files, directory, trust);
    if (!payload) return Error(payload.error());
    auto bundle = std::make_shared<VerifiedBundle>();
    bundle->version = payload->version;
    for (const BundleFile& file : payload->files) {
        // The signed size serves as the limit, so a longer file already stops in read_entry. A
        // missing file counts as FileMismatch, while one that cannot be read now keeps
        // Unavailable.
        auto bytes = read_entry(files, directory / fs::path(file.path), file.size, VerifyError::FileMismatch,
                                VerifyError::FileMismatch);
        if (!bytes) return Error(bytes.error());
        // The cheap size test comes first and spares hashing a file that is too short.
        if (bytes->size() != file.size || hex_lower(crypto::sha256(*bytes)) != file.sha256) {
            return Error(VerifyError::FileMismatch);
        }
        // The bytes that were hashed are the ones kept, so a later change on disk does not reach
        // this bundle. Keys get a leading slash: "index.html" is stored as "/index.html".
        bundle->files.emplace("/" + file.path, std::move(*bytes));
    }
    return bundle;
}

}  // namespace corvent::bundle
