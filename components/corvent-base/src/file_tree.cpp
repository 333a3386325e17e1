/*
 * Deletes a file or a whole folder tree without following links. Each path is classified first,
 * and its kind picks the way to remove it; folders empty themselves by recursing into their
 * children. Success means that the path is gone at the end, so a path that was missing from the
 * start, or that somebody else removed, counts as success.
 */
#include "corvent/base/file_tree.hpp"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvent::files {
namespace {

namespace fs = std::filesystem;

constexpr int kListings = 3;
constexpr int kMaxDepth = 128;

enum class EntryKind { Missing, Link, Directory, Other, Unknown };

#ifdef _WIN32
// The link test comes before the folder test because a directory link carries both attributes;
// taken for a folder, it would have its target's contents deleted.
EntryKind entry_kind(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Directory : EntryKind::Other;
}

// A directory link goes with RemoveDirectoryW, which removes the link, not
// what it points to.
bool remove_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_kind(path) == EntryKind::Missing;
    const BOOL removed =
        attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return removed || entry_kind(path) == EntryKind::Missing;
}
#else
EntryKind entry_kind(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // Tested before ec, since a missing path may set the error code as well and would then come
    // out as Unknown.
    if (status.type() == fs::file_type::not_found) return EntryKind::Missing;
    if (ec) return EntryKind::Unknown;
    if (fs::is_symlink(status)) return EntryKind::Link;
    return fs::is_directory(status) ? EntryKind::Directory : EntryKind::Other;
}

bool remove_link(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec || entry_kind(path) == EntryKind::Missing;
}
#endif

bool remove_single(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Judged by what is left, not by what remove reported. An Unknown answer counts as failure.
    return entry_kind(path) == EntryKind::Missing;
}

bool remove_entry(const fs::path& path, int depth);

bool remove_directory(const fs::path& path, int depth) {
    // The root has depth 0, so folders down to depth 128 are handled and one at 129 is refused,
    // which bounds the recursion.
    if (depth > kMaxDepth) return false;
    // Lists the folder afresh up to three times, to catch entries that appeared after the last
    // listing or could not be removed then.
    for (int listing = 0; listing < kListings; ++listing) {
        std::vector<fs::path> children;
        std::error_code ec;
        // The paths are collected first so that nothing is deleted while the iterator is still
        // walking the folder.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        // A child's failure needs no handling here: the folder is then not empty, and
        // remove_single fails on it.
        for (const auto& child : children) (void)remove_entry(child, depth + 1);
        if (remove_single(path)) return true;
    }
    return false;
}

bool remove_entry(const fs::path& path, int depth) {
    switch (entry_kind(path)) {
        case EntryKind::Missing: return true;
        case EntryKind::Link: return remove_link(path);
        case EntryKind::Directory: return remove_directory(path, depth);
        case EntryKind::Other: return remove_single(path);
        case EntryKind::Unknown: return false;
    }
    return false;
}

}  // namespace

bool remove_tree(const std::filesystem::path& root) { return remove_entry(root, 0); }

}  // namespace corvent::files
