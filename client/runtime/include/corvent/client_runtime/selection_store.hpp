#pragma once
// The saved group -> node choices and their file "selections.json".
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvent::client_runtime {

// Group name -> node name, compared byte for byte.
using SelectionMap = std::map<std::string, std::string>;

// The saved selections in memory and in their file, one compact JSON object.
// Shared by the connection state; every member is safe to call from any
// thread.
class SelectionStore {
public:
    // Loads the file; a missing, unreadable or invalid file gives an empty
    // map. The file is not created.
    explicit SelectionStore(std::filesystem::path path);
    SelectionStore(const SelectionStore&) = delete;
    SelectionStore& operator=(const SelectionStore&) = delete;

    std::optional<std::string> get(const std::string& group) const;
    SelectionMap snapshot() const;
    // Inserts or replaces the group's node and rewrites the whole file through
    // its ".tmp" sibling, all under the lock. Write failures are not reported:
    // the map keeps the new value and the next successful save repairs the file.
    void save(const std::string& group, const std::string& node);

    const std::filesystem::path& path() const { return path_; }

private:
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    SelectionMap map_;
};

}  // namespace corvent::client_runtime
