/*
 * Imitates the guard's file system with one sorted map from normalized path to file, folder or
 * link. Each operation of the interface first passes through step(), which counts it and may make
 * it fail, and then checks the map much as a disk would. An injected failure therefore leaves the
 * map untouched. The set-up and query helpers bypass step(), so a test can prepare and examine the
 * tree without shifting the step numbers.
 */
#include "corvent/update_guard/testing/in_memory_guard_files.hpp"

#include <cerrno>

namespace corvent::update_guard::testing {
namespace {

// Gives different spellings of a path one key: "/a/./b/../c/" becomes "/a/c". The root keeps its
// single slash.
std::string key_of(const std::filesystem::path& path) {
    std::string key = path.lexically_normal().generic_string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

GuardFileError error(std::string_view call, bool not_found, std::uint32_t code) {
    return {not_found, OsError{code, not_found ? "not found" : "refused by the test", std::string(call)}};
}

GuardFileError missing(std::string_view call) { return error(call, true, ENOENT); }

// The character after the prefix must be a slash, so "/a/bc" is not below "/a/b" while "/a/b/c"
// is. A folder is not below itself.
bool is_below(const std::string& key, const std::string& folder) {
    return key.size() > folder.size() && key.starts_with(folder) && (folder == "/" || key[folder.size()] == '/');
}

}  // namespace

std::optional<GuardFileError> InMemoryGuardFiles::step(std::string_view operation, const std::filesystem::path& path) {
    // Counted before the checks, so failed operations use up a number too. After crash_at(3),
    // steps 1 and 2 run normally, while step 3 and all later ones fail with EIO.
    ++steps_;
    if (crash_at_ && steps_ >= *crash_at_) return error(operation, false, EIO);
    // The crash point takes precedence; the predicate is not asked once it is reached.
    if (fail_when_ && fail_when_(operation, path)) return error(operation, false, EACCES);
    return std::nullopt;
}

const InMemoryGuardFiles::Node* InMemoryGuardFiles::find(const std::filesystem::path& path) const {
    const auto it = nodes_.find(key_of(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

bool InMemoryGuardFiles::parent_is_folder(const std::filesystem::path& path) const {
    const auto parent = std::filesystem::path(key_of(path)).parent_path();
    // The root has no node of its own and counts as present. A single relative name passes as
    // well, since its parent path and that path's root are both empty.
    if (parent == parent.root_path()) return true;
    const Node* node = find(parent);
    return node && node->kind == Kind::Folder;
}

GuardFileResult<GuardEntryType> InMemoryGuardFiles::inspect(const std::filesystem::path& path) {
    if (auto failed = step("inspect", path)) return std::unexpected(*failed);
    const Node* node = find(path);
    if (!node) return std::unexpected(missing("inspect"));
    switch (node->kind) {
        case Kind::File: return GuardEntryType::File;
        case Kind::Folder: return GuardEntryType::Directory;
        case Kind::Link: return GuardEntryType::Link;
    }
    return GuardEntryType::Other;
}

GuardFileResult<std::string> InMemoryGuardFiles::read_file(const std::filesystem::path& path, std::uintmax_t limit) {
    if (auto failed = step("read_file", path)) return std::unexpected(*failed);
    const Node* node = find(path);
    if (!node) return std::unexpected(missing("read_file"));
    if (node->kind != Kind::File) return std::unexpected(error("read_file", false, EISDIR));
    // Content of exactly the limit is accepted; one byte more is refused, not cut short.
    if (node->content.size() > limit) return std::unexpected(error("read_file", false, EFBIG));
    return node->content;
}

GuardFileResult<void> InMemoryGuardFiles::write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto failed = step("write_file", path)) return std::unexpected(*failed);
    // Parents are not created on the way, so code that forgets create_directories fails here as it
    // would on a disk.
    if (!parent_is_folder(path)) return std::unexpected(missing("write_file"));
    const Node* node = find(path);
    // A file is replaced, but a folder or link at that path is refused.
    if (node && node->kind != Kind::File) return std::unexpected(error("write_file", false, EISDIR));
    nodes_[key_of(path)] = Node{Kind::File, std::string(bytes)};
    return {};
}

GuardFileResult<void> InMemoryGuardFiles::remove_file(const std::filesystem::path& path) {
    if (auto failed = step("remove_file", path)) return std::unexpected(*failed);
    const Node* node = find(path);
    if (!node) return std::unexpected(missing("remove_file"));
    // Links can be removed like files; a folder needs remove_tree.
    if (node->kind == Kind::Folder) return std::unexpected(error("remove_file", false, EISDIR));
    nodes_.erase(key_of(path));
    return {};
}

GuardFileResult<void> InMemoryGuardFiles::create_directories(const std::filesystem::path& path) {
    if (auto failed = step("create_directories", path)) return std::unexpected(*failed);
    std::filesystem::path walked;
    // Walks down from the top and adds each missing level: for "/a/b/c" that is "/a", "/a/b" and
    // "/a/b/c". Existing folders are kept, and a file or link in the way stops the walk.
    for (const auto& part : std::filesystem::path(key_of(path))) {
        walked /= part;
        if (walked == walked.root_path()) continue;
        const Node* node = find(walked);
        if (node && node->kind != Kind::Folder) return std::unexpected(error("create_directories", false, EEXIST));
        if (!node) nodes_[key_of(walked)] = Node{Kind::Folder, {}};
    }
    return {};
}

GuardFileResult<std::vector<GuardEntry>> InMemoryGuardFiles::list(const std::filesystem::path& folder) {
    if (auto failed = step("list", folder)) return std::unexpected(*failed);
    const Node* node = find(folder);
    if (!node) return std::unexpected(missing("list"));
    if (node->kind != Kind::Folder) return std::unexpected(error("list", false, ENOTDIR));
    const std::string base = key_of(folder);
    std::vector<GuardEntry> entries;
    for (const auto& [key, child] : nodes_) {
        // Keeps direct children alone. For base "/a" the search starts at index 3: "/a/b" has no
        // further slash and is listed, "/a/b/c" has one at index 4 and is skipped.
        if (!is_below(key, base) || key.find('/', base.size() + 1) != std::string::npos) continue;
        const auto type = child.kind == Kind::File     ? GuardEntryType::File
                          : child.kind == Kind::Folder ? GuardEntryType::Directory
                                                       : GuardEntryType::Link;
        entries.push_back({key.substr(base.size() + 1), type});
    }
    return entries;
}

GuardFileResult<void> InMemoryGuardFiles::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The failure predicate is given the target path, so a test selects a copy by where it goes.
    if (auto failed = step("copy_file", to)) return std::unexpected(*failed);
    const Node* source = find(from);
    if (!source) return std::unexpected(missing("copy_file"));
    if (source->kind != Kind::File || !parent_is_folder(to)) return std::unexpected(error("copy_file", false, EINVAL));
    const Node* target = find(to);
    if (target && target->kind != Kind::File) return std::unexpected(error("copy_file", false, EISDIR));
    // Adding the target may insert into the map, but std::map never moves its nodes, so the source
    // pointer stays valid.
    nodes_[key_of(to)] = *source;
    return {};
}

GuardFileResult<void> InMemoryGuardFiles::remove_tree(const std::filesystem::path& path) {
    if (auto failed = step("remove_tree", path)) return std::unexpected(*failed);
    const std::string base = key_of(path);
    // Drops the entry itself and everything below it. A path that does not exist counts as
    // removed.
    std::erase_if(nodes_, [&](const auto& entry) { return entry.first == base || is_below(entry.first, base); });
    return {};
}

// Creates the parent folders first, so a test can name a deep file directly. An entry already at
// the path is overwritten, whatever its kind.
void InMemoryGuardFiles::put_file(const std::filesystem::path& path, std::string content) {
    put_folder(path.parent_path());
    nodes_[key_of(path)] = Node{Kind::File, std::move(content)};
}

void InMemoryGuardFiles::put_folder(const std::filesystem::path& path) {
    std::filesystem::path walked;
    for (const auto& part : std::filesystem::path(key_of(path))) {
        walked /= part;
        // try_emplace leaves an existing entry as it is, even a file or link, so repeated set-up
        // calls do not disturb the tree.
        if (walked != walked.root_path()) nodes_.try_emplace(key_of(walked), Node{Kind::Folder, {}});
    }
}

void InMemoryGuardFiles::put_link(const std::filesystem::path& path) {
    put_folder(path.parent_path());
    nodes_[key_of(path)] = Node{Kind::Link, {}};
}

std::optional<std::string> InMemoryGuardFiles::file(const std::filesystem::path& path) const {
    const Node* node = find(path);
    if (!node || node->kind != Kind::File) return std::nullopt;
    return node->content;
}

bool InMemoryGuardFiles::exists(const std::filesystem::path& path) const { return find(path) != nullptr; }

std::map<std::string, std::string> InMemoryGuardFiles::files_below(const std::filesystem::path& folder) const {
    const std::string base = key_of(folder);
    std::map<std::string, std::string> out;
    for (const auto& [key, node] : nodes_) {
        // Files at any depth are included, while folders and links are left out. Below "/a" the
        // file "/a/b/c" appears as "b/c", so two trees with different roots can be compared
        // directly.
        if (node.kind == Kind::File && is_below(key, base)) out[key.substr(base.size() + 1)] = node.content;
    }
    return out;
}

}  // namespace corvent::update_guard::testing
