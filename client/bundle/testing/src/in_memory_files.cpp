/*
 * Keeps a file tree for tests in one ordered map, from a lower-case path with "/" separators to a
 * node. The operations of the file seam first pass step(), which numbers them and can make them
 * fail on request, then take the mutex and work on the map. The calls that tests use to seed and
 * inspect the tree skip step(), so they cannot fail that way and do not shift the numbering. A
 * reader holds its own copy of the data, while a writer looks its node up again at each write.
 */
#include "corvent/bundle/testing/in_memory_files.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"

namespace corvent::bundle::testing {
namespace {

namespace fs = std::filesystem;

// Both "missing" codes set the not_found flag that callers test; other codes, such as access
// denied, leave it false.
FileError error(const char* call, std::uint32_t code) {
    return FileError{code == kFileNotFound || code == kPathNotFound, OsError{code, "in-memory failure", call}};
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return ascii::to_lower(c); });
    return text;
}

std::string last_component(const std::string& text) {
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

class MemoryReader final : public FileReader {
public:
    explicit MemoryReader(std::string data) : data_(std::move(data)) {}
    std::uint64_t size() const override { return data_.size(); }
    FileResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
        // An offset at or past the end reads nothing, and the check keeps the subtraction below
        // from wrapping around. With 6 bytes, offset 4 and a buffer of 8, count is min(8, 2) = 2.
        if (offset >= data_.size()) return std::size_t{0};
        const auto count = std::min<std::size_t>(into.size(), data_.size() - offset);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
        return count;
    }

private:
    std::string data_;
};

// The normalised spelling: "/" only, no doubled or trailing separator.
std::string spelled(const fs::path& path) {
    std::string text = path.generic_string();
    // Off Windows, generic_string() leaves backslashes alone, so they are turned here:
    // "C:\data//x/" becomes "C:/data/x". A lone "/" survives.
    std::ranges::replace(text, '\\', '/');
    std::string result;
    for (const char c : text) {
        if (c == '/' && !result.empty() && result.back() == '/') continue;
        result += c;
    }
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace

// Finds its node by key at each write instead of keeping a reference, so a write after the file
// was removed or renamed reports not found. It refers to the InMemoryFiles that made it, which
// must outlive it.
class MemoryWriter final : public FileWriter {
public:
    MemoryWriter(InMemoryFiles& files, std::string key) : files_(files), key_(std::move(key)) {}
    FileResult<void> write(std::span<const std::uint8_t> bytes) override {
        // step() takes the mutex itself, so it has to run before the lock below.
        if (auto failed = files_.step("WriteFile")) return std::unexpected(*failed);
        std::lock_guard lock(files_.mutex_);
        const auto node = files_.nodes_.find(key_);
        if (node == files_.nodes_.end()) return std::unexpected(error("WriteFile", kFileNotFound));
        node->second.data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }
    FileResult<void> finish() override {
        if (auto failed = files_.step("FlushFileBuffers")) return std::unexpected(*failed);
        return {};
    }

private:
    InMemoryFiles& files_;
    std::string key_;
};

// Lower case makes look-ups ignore letter case; the node's name keeps the spelling for listings.
std::string InMemoryFiles::key(const fs::path& path) { return lower(spelled(path)); }

std::string InMemoryFiles::parent_key(const std::string& key) {
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? std::string{} : key.substr(0, slash);
}

// A path without "/", such as "C:" or the empty string, counts as an existing folder and needs no
// node. For "c:/data" the parent key is "c:", so files can be made there at once.
bool InMemoryFiles::is_root(const std::string& key) const {
    return key.empty() || key.find('/') == std::string::npos;
}

bool InMemoryFiles::parent_is_folder(const std::string& key) const {
    const auto parent = parent_key(key);
    if (is_root(parent)) return true;
    const auto node = nodes_.find(parent);
    return node != nodes_.end() && node->second.type == EntryType::Directory;
}

// Failing calls are counted too. The stop is tested first and refuses the steps beyond its number,
// whereas fail_step() hits the step with exactly its number.
std::optional<FileError> InMemoryFiles::step(const char* call) {
    std::lock_guard lock(mutex_);
    const auto number = ++steps_;
    if (stop_after_ && number > *stop_after_) return error(call, kAccessDenied);
    if (failing_ && failing_->first == number) return error(call, failing_->second);
    return std::nullopt;
}

FileResult<EntryInfo> InMemoryFiles::inspect(const fs::path& path) {
    if (auto failed = step("GetFileAttributesExW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto k = key(path);
    if (is_root(k)) return EntryInfo{EntryType::Directory, 0};
    const auto node = nodes_.find(k);
    if (node == nodes_.end()) {
        // The two codes tell a missing entry in an existing folder from a missing folder; error()
        // marks both as not found.
        return std::unexpected(error("GetFileAttributesExW", parent_is_folder(k) ? kFileNotFound : kPathNotFound));
    }
    return EntryInfo{node->second.type, node->second.type == EntryType::File ? node->second.data.size() : 0};
}

FileResult<std::unique_ptr<FileReader>> InMemoryFiles::open_read(const fs::path& path) {
    if (auto failed = step("CreateFileW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto node = nodes_.find(key(path));
    if (node == nodes_.end()) return std::unexpected(error("CreateFileW", kFileNotFound));
    if (node->second.held) return std::unexpected(error("CreateFileW", *node->second.held));
    if (node->second.type != EntryType::File) return std::unexpected(error("CreateFileW", kCantAccessFile));
    return std::make_unique<MemoryReader>(node->second.data);
}

FileResult<std::unique_ptr<FileWriter>> InMemoryFiles::create_file(const fs::path& path) {
    if (auto failed = step("CreateFileW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto k = key(path);
    if (!parent_is_folder(k)) return std::unexpected(error("CreateFileW", kPathNotFound));
    // operator[] adds a node for a new name. An existing file is replaced by an empty one below,
    // which truncates it and also ends a hold.
    auto& node = nodes_[k];
    if (node.type == EntryType::Directory) return std::unexpected(error("CreateFileW", kAccessDenied));
    node = Node{EntryType::File, last_component(spelled(path)), {}, std::nullopt};
    return std::make_unique<MemoryWriter>(*this, k);
}

FileResult<void> InMemoryFiles::create_directories(const fs::path& path) {
    if (auto failed = step("CreateDirectoryW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    return add_directories(spelled(path));
}

// Runs with the mutex already held by create_directories() or put_file(). For "C:/a/b" the
// prefixes are "C:", a root that is skipped, then "C:/a", then the whole text once no further "/"
// is found. Searching from index 1 avoids an empty prefix for a leading "/". An existing folder is
// accepted, but another kind of entry ends the walk with an error.
FileResult<void> InMemoryFiles::add_directories(const std::string& text) {
    for (std::size_t at = text.find('/', 1);; at = text.find('/', at + 1)) {
        const auto prefix = text.substr(0, at);
        const auto k = lower(prefix);
        if (!is_root(k)) {
            const auto [node, added] = nodes_.try_emplace(k, Node{EntryType::Directory, last_component(prefix), {}, {}});
            if (!added && node->second.type != EntryType::Directory) {
                return std::unexpected(error("CreateDirectoryW", kDirectory));
            }
        }
        if (at == std::string::npos) break;
    }
    return {};
}

FileResult<std::vector<std::string>> InMemoryFiles::list_names(const fs::path& folder) {
    if (auto failed = step("FindFirstFileExW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto k = key(folder);
    if (!is_root(k)) {
        const auto node = nodes_.find(k);
        if (node == nodes_.end()) return std::unexpected(error("FindFirstFileExW", kPathNotFound));
        if (node->second.type != EntryType::Directory) return std::unexpected(error("FindFirstFileExW", kDirectory));
    }
    std::vector<std::string> names;
    for (const auto& [child, node] : nodes_) {
        if (parent_key(child) == k) names.push_back(node.name);
    }
    return names;
}

FileResult<void> InMemoryFiles::rename(const fs::path& from, const fs::path& to) {
    if (auto failed = step("MoveFileExW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto source = key(from), target = key(to);
    if (!nodes_.contains(source)) return std::unexpected(error("MoveFileExW", kFileNotFound));
    if (nodes_.contains(target)) return std::unexpected(error("MoveFileExW", kAlreadyExists));
    if (!parent_is_folder(target)) return std::unexpected(error("MoveFileExW", kPathNotFound));
    // Entries are lifted out under their new keys first, so the loop cannot meet one it has
    // already moved. With source "c:/stage" and target "c:/slot", "c:/stage/js/app.js" becomes
    // "c:/slot/js/app.js"; the added "/" in the prefix test keeps "c:/stage2" where it is.
    std::map<std::string, Node> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->first == source || it->first.starts_with(source + "/")) {
            moved.emplace(target + it->first.substr(source.size()), std::move(it->second));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    moved[target].name = last_component(spelled(to));
    nodes_.merge(moved);
    return {};
}

FileResult<void> InMemoryFiles::replace(const fs::path& from, const fs::path& to) {
    if (auto failed = step("MoveFileExW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto source = nodes_.find(key(from));
    if (source == nodes_.end()) return std::unexpected(error("MoveFileExW", kFileNotFound));
    const auto target = key(to);
    if (!parent_is_folder(target)) return std::unexpected(error("MoveFileExW", kPathNotFound));
    if (source->second.type != EntryType::File) return std::unexpected(error("MoveFileExW", kAccessDenied));
    if (const auto old = nodes_.find(target); old != nodes_.end() && old->second.type == EntryType::Directory) {
        return std::unexpected(error("MoveFileExW", kAccessDenied));
    }
    // The node is taken out before the erase that would destroy it, and carries its data and a
    // hold along.
    Node node = std::move(source->second);
    nodes_.erase(source);
    node.name = last_component(spelled(to));
    nodes_[target] = std::move(node);
    return {};
}

// The whole removal is one step, so it cannot be stopped half-way. A missing path is a success, as
// nothing matches.
FileResult<void> InMemoryFiles::remove_tree(const fs::path& path) {
    if (auto failed = step("RemoveDirectoryW")) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    const auto k = key(path);
    std::erase_if(nodes_, [&](const auto& entry) { return entry.first == k || entry.first.starts_with(k + "/"); });
    return {};
}

void InMemoryFiles::put_file(const fs::path& path, std::string_view content) {
    const auto text = spelled(path);
    std::lock_guard lock(mutex_);
    if (const auto slash = text.rfind('/'); slash != std::string::npos && slash > 0) {
        (void)add_directories(text.substr(0, slash));
    }
    nodes_[lower(text)] = Node{EntryType::File, last_component(text), std::string(content), std::nullopt};
}

void InMemoryFiles::put_link(const fs::path& path) {
    std::lock_guard lock(mutex_);
    nodes_[key(path)] = Node{EntryType::Link, last_component(spelled(path)), {}, std::nullopt};
}

// open_read() then fails with this code until the node is replaced or removed, for example by
// put_file(). content() still returns the data.
void InMemoryFiles::hold_file(const fs::path& path, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    nodes_[key(path)].held = code;
}

std::optional<std::string> InMemoryFiles::content(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    const auto node = nodes_.find(key(path));
    if (node == nodes_.end() || node->second.type != EntryType::File) return std::nullopt;
    return node->second.data;
}

bool InMemoryFiles::exists(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    return nodes_.contains(key(path));
}

// Lists what is below the folder at any depth, folders included, as lower-case keys without the
// leading path; the folder itself is left out.
std::vector<std::string> InMemoryFiles::tree(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    const auto k = key(folder) + "/";
    std::vector<std::string> entries;
    for (const auto& [path, node] : nodes_) {
        if (path.starts_with(k)) entries.push_back(path.substr(k.size()));
    }
    return entries;
}

std::uint64_t InMemoryFiles::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

void InMemoryFiles::reset_steps() {
    std::lock_guard lock(mutex_);
    steps_ = 0;
}

// The number is a position since the last reset_steps(), so after a reset fail_step(1) hits the
// next operation.
void InMemoryFiles::fail_step(std::uint64_t step, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    failing_ = std::pair{step, code};
}

// Counts from now: with 5 steps done, stop_after(3) lets steps 6 to 8 pass and refuses from step
// 9.
void InMemoryFiles::stop_after(std::uint64_t steps) {
    std::lock_guard lock(mutex_);
    stop_after_ = steps_ + steps;
}

void InMemoryFiles::resume() {
    std::lock_guard lock(mutex_);
    failing_.reset();
    stop_after_.reset();
}

}  // namespace corvent::bundle::testing
