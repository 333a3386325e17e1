/*
 * Keeps each secret in its own file, as a magic prefix followed by the blob from the data
 * protector. Writing protects the value and then swaps a temporary file into place; reading strips
 * the prefix and unprotects the rest. Reading also accepts an older form in which the same bytes
 * stand as a JSON array, while writing produces only the binary form. Failures are sorted into
 * SecretStoreError kinds, with a missing file kept apart from the others.
 */
#include "corvent/runtime/dpapi_file_store.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "corvent/base/file_io.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/uuid.hpp"
#include "secret_file.hpp"

namespace corvent::runtime {
namespace {

using Kind = SecretStoreError::Kind;

// Values and blobs of 4 GiB or more have no place in a file of this store.
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 32;

std::unexpected<SecretStoreError> failure(Kind kind, std::string message) {
    return std::unexpected(SecretStoreError::of(kind, std::move(message)));
}

bool starts_with_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kSecretFileMagic.size() &&
           std::equal(kSecretFileMagic.begin(), kSecretFileMagic.end(), bytes.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The older form of a file: its bytes written as a JSON array of numbers 0 to 255. None when it is not one.
std::optional<secret::SecretBytes> bytes_of_json_array(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value || !value->is_array()) return std::nullopt;
    secret::SecretBytes bytes;
    bytes.reserve(value->size());
    // An invalid element does not end the loop, because the remaining parsed numbers must still be
    // overwritten. For [67, 300, 5] the 300 clears the flag, 5 is not added, and all three are set
    // to 0 before nullopt is returned.
    bool valid = true;
    for (json::Json& element : *value) {
        const std::optional<std::uint64_t> number = json::as_u64(element);
        if (!number || *number > 255) valid = false;
        if (valid) bytes.push_back(static_cast<std::uint8_t>(*number));
        element = 0;  // the parsed numbers are the blob as well
    }
    if (!valid) return std::nullopt;
    return bytes;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

DpapiFileStore::DpapiFileStore(std::filesystem::path folder, DataProtector& protector, files::AtomicWriteOps& ops)
    : folder_(std::move(folder)), protector_(protector), ops_(ops) {}

std::filesystem::path DpapiFileStore::file_of(std::string_view key) const {
    // The suffix is appended to the key as text, since keys may contain dots:
    // "corvent.device_id.v1" becomes "corvent.device_id.v1.secret", whereas replacing an extension
    // would lose ".v1".
    return folder_ / std::filesystem::path(std::string(key) + ".secret");
}

std::expected<void, SecretStoreError> DpapiFileStore::put(std::string_view key, std::span<const std::uint8_t> value) {
    if (auto created = ops_.create_directories(folder_); !created) return failure(Kind::Io, created.error().display());
    if (value.size() >= kSizeLimit) return failure(Kind::Corrupt, "a value of 4 GiB or more cannot be stored");

    auto blob = protector_.protect(value);
    if (!blob) return failure(Kind::System, blob.error().with_hresult());

    secret::SecretBytes content(kSecretFileMagic.begin(), kSecretFileMagic.end());
    content.insert(content.end(), blob->begin(), blob->end());
    const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
    // The temporary file lies in the same folder as its target, so the replace stays on one
    // volume. The fresh UUID gives each write its own name, which CreateNew relies on.
    const std::filesystem::path temporary = folder_ / (".corvent-sec-" + uuid::new_v4() + ".tmp");
    auto replaced = files::replace_file(file_of(key), temporary, bytes, files::TemporaryMode::CreateNew, ops_);
    if (!replaced) {
        const OsError& error = replaced.error().error;
        // Only the final replace step counts as System and carries the HRESULT; creating or
        // writing the temporary file is an Io error.
        if (replaced.error().step == files::ReplaceFileError::Step::Replace) {
            return failure(Kind::System, error.with_hresult());
        }
        return failure(Kind::Io, error.display());
    }
    return {};
}

std::expected<secret::SecretBytes, SecretStoreError> DpapiFileStore::get(std::string_view key) {
    auto content = files::read_file(file_of(key));
    if (!content) {
        if (detail::is_not_found(content.error())) return failure(Kind::NotFound, content.error().display());
        return failure(Kind::Io, content.error().display());
    }
    // The text read from disk is wiped on every return below, including the error paths.
    const secret::WipeOnExit wipe_content(*content);

    // Declared out here because framed may point into it and must stay valid until unprotect() has
    // run.
    secret::SecretBytes legacy;
    std::span<const std::uint8_t> framed = as_bytes(*content);
    if (!starts_with_magic(framed)) {
        auto parsed = bytes_of_json_array(*content);
        // The decoded array must start with the magic as well; being valid JSON is not enough.
        if (!parsed || !starts_with_magic(*parsed)) {
            return failure(Kind::Corrupt, "the file is neither a protected value nor its byte array");
        }
        legacy = std::move(*parsed);
        framed = legacy;
    }
    // The prefix is known to be present in both forms here, so the subspan cannot start past the
    // end. An empty blob is passed on and left to unprotect() to judge.
    const std::span<const std::uint8_t> blob = framed.subspan(kSecretFileMagic.size());
    if (blob.size() >= kSizeLimit) return failure(Kind::Corrupt, "a protected value of 4 GiB or more");
    auto value = protector_.unprotect(blob);
    if (!value) return failure(Kind::Corrupt, value.error().display());
    return std::move(*value);
}

std::expected<void, SecretStoreError> DpapiFileStore::remove(std::string_view key) {
    auto deleted = detail::delete_file(file_of(key));
    if (!deleted) {
        // Removing a key that was not stored is reported as NotFound rather than as success.
        if (detail::is_not_found(deleted.error())) return failure(Kind::NotFound, deleted.error().display());
        return failure(Kind::Io, deleted.error().display());
    }
    return {};
}

}  // namespace corvent::runtime
