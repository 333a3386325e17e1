/*
 * Keeps one random identifier per bundles root: a stored id that passes the check is returned
 * unchanged, otherwise a fresh one is returned only once it is on disk.
 */
#include <algorithm>
#include <string>

#include "corvent/base/uuid.hpp"
#include "corvent/bundle/bundle_remote.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kIdLength = 32;

bool valid_id(std::string_view text) {
    return text.size() == kIdLength &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_id() {
    // A UUID's 36 characters less four hyphens give the 32 that valid_id demands; upper-case
    // digits would fail there and change the id on every call.
    std::string id = uuid::new_v4();
    std::erase(id, '-');
    return id;
}

}  // namespace

std::expected<std::string, std::string> bundle_device_id(BundleFiles& files, const fs::path& root) {
    const auto path = root / "distribution-device-id";
    // 33 bytes still read, but fail the length check, so an id with a trailing newline is
    // replaced.
    const auto read = read_whole_file(files, path, kIdLength + 1);
    if (read) {
        const std::string text(read->begin(), read->end());
        if (valid_id(text)) return text;
    } else if (read.error() != ReadFailure::NotFound && read.error() != ReadFailure::TooLarge) {
        return std::unexpected(std::string("bundle-device-id"));  // there, but not readable now
    }
    // None yet, or one that holds no id: a new one, whole or not at all.
    const std::string id = new_id();
    const auto temporary = root / "distribution-device-id.tmp";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
    // The replace runs only after a finished write, so a failed write leaves the old file
    // untouched.
    if (!write_whole_file(files, temporary, bytes) || !files.replace(temporary, path)) {
        (void)files.remove_tree(temporary);
        return std::unexpected(std::string("bundle-device-id"));
    }
    return id;
}

}  // namespace corvent::bundle
