// Hashing payload files through the file seam and checking an installed
// payload against its manifest.
#include <vector>

#include "corvent/base/crypto.hpp"
#include "corvent/helper/payload_check.hpp"

namespace corvent::helper {
namespace {

std::string name_text(std::string_view name) { return std::string(name); }

std::expected<void, PayloadError> check_payload_file(PayloadFiles& files, const std::filesystem::path& folder,
                                                     std::string_view name, const std::string& expected) {
    const auto path = folder / std::filesystem::path(name_text(name));
    // Anything but a file counts as missing, a folder under that name included, so a failure
    // further down means that a file was there but could not be read.
    if (files.kind(path) != PathKind::File) return std::unexpected(PayloadError::file_missing(name_text(name)));
    auto digest = file_sha256(files, path);
    if (!digest) return std::unexpected(PayloadError::file_unreadable(name_text(name), std::move(digest.error())));
    // Both sides are hexadecimal text, and `expected` must already be in the lower case that
    // parse_manifest gives.
    if (*digest != expected) return std::unexpected(PayloadError::file_mismatch(name_text(name)));
    return {};
}

}  // namespace

// Hashes from the file's current position to its end and leaves it open. An empty file gives the
// digest of no bytes rather than an error.
std::expected<std::string, OsError> file_sha256(PayloadFile& file) {
    crypto::Sha256Stream stream;
    std::vector<std::uint8_t> buffer(kHashReadSize);
    for (;;) {
        auto count = file.read(buffer);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == 0) return crypto::to_hex(stream.finish());
        // A read may fill only part of the buffer; the rest still holds bytes of the round before
        // and must not be hashed.
        stream.update(std::span(buffer).first(*count));
    }
}

std::expected<std::string, OsError> file_sha256(PayloadFiles& files, const std::filesystem::path& path) {
    auto file = files.open_read(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return file_sha256(**file);
}

// Returns up to max_bytes + 1 bytes. The extra byte is how a caller tells a file that just fits
// from one that is too large, so the size of the result has to be checked.
std::expected<std::string, OsError> read_file_prefix(PayloadFiles& files, const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
    auto file = files.open_read(path);
    if (!file) return std::unexpected(std::move(file.error()));
    std::string content;
    std::vector<std::uint8_t> buffer(kHashReadSize);
    while (content.size() <= max_bytes) {
        // With max_bytes 10 and 10 bytes read, one more byte is asked for: none means the file
        // fits, one makes the size 11 and ends the loop. max_bytes must be below the largest
        // 64-bit value, as 1 is added to it.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), max_bytes + 1 - content.size()));
        auto count = (*file)->read(std::span(buffer).first(wanted));
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == 0) break;
        content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    return content;
}

// Shows that the files agree with the manifest in the same folder, and hands back that manifest's
// digests. It stops at the first file that fails.
std::expected<PayloadDigests, PayloadError> verify_installed_payload(PayloadFiles& files,
                                                                     const std::filesystem::path& folder) {
    auto bytes = read_file_prefix(files, folder / std::filesystem::path(name_text(kManifestFile)), kManifestMaxBytes);
    if (!bytes) return std::unexpected(PayloadError::manifest_unreadable(std::move(bytes.error())));
    if (bytes->size() > kManifestMaxBytes) {
        // The figure is written out in the text, so it has to change together with
        // kManifestMaxBytes.
        return std::unexpected(PayloadError::manifest_invalid("larger than 65536 bytes"));
    }
    auto digests = parse_manifest(*bytes);
    if (!digests) return std::unexpected(digests.error());
    for (std::size_t i = 0; i < kPayloadFiles.size(); ++i) {
        auto checked = check_payload_file(files, folder, kPayloadFiles[i], (*digests)[i]);
        if (!checked) return std::unexpected(checked.error());
    }
    return digests;
}

}  // namespace corvent::helper
