#pragma once
// An in-memory stand-in for the bundle file seam. Names compare without
// regard to ASCII case, as on Windows. Every call of the seam is one numbered
// step: a test can make one step fail, or stop all work from a step on (as if
// the process ended there), and then look at what was left.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle::testing {

// Windows' codes, so the double's errors read like the system's.
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kCantAccessFile = 1920;

class InMemoryFiles final : public BundleFiles {
public:
    FileResult<EntryInfo> inspect(const std::filesystem::path& path) override;
    FileResult<std::unique_ptr<FileReader>> open_read(const std::filesystem::path& path) override;
    FileResult<std::unique_ptr<FileWriter>> create_file(const std::filesystem::path& path) override;
    FileResult<void> create_directories(const std::filesystem::path& path) override;
    FileResult<std::vector<std::string>> list_names(const std::filesystem::path& folder) override;
    FileResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FileResult<void> remove_tree(const std::filesystem::path& path) override;

    // Setting the scene (no step is counted).
    void put_file(const std::filesystem::path& path, std::string_view content);
    void put_link(const std::filesystem::path& path);
    // Reads of this file fail with the code (a scanner holding it open).
    void hold_file(const std::filesystem::path& path, std::uint32_t code = kSharingViolation);
    std::optional<std::string> content(const std::filesystem::path& path) const;
    bool exists(const std::filesystem::path& path) const;
    // Every entry below the folder, as relative paths with "/", sorted.
    std::vector<std::string> tree(const std::filesystem::path& folder) const;

    // Steps counted since construction or the last reset_steps().
    std::uint64_t steps() const;
    void reset_steps();
    // Step `step` (1-based) fails with the code and changes nothing.
    void fail_step(std::uint64_t step, std::uint32_t code = kAccessDenied);
    // Every step after `steps` more fails and changes nothing.
    void stop_after(std::uint64_t steps);
    // Clears the failing step and the stop: the next start.
    void resume();

private:
    struct Node {
        EntryType type = EntryType::File;
        std::string name;  // as created, for listings
        std::string data;
        std::optional<std::uint32_t> held;
    };
    friend class MemoryWriter;

    std::optional<FileError> step(const char* call);
    static std::string key(const std::filesystem::path& path);
    static std::string parent_key(const std::string& key);
    bool parent_is_folder(const std::string& key) const;
    bool is_root(const std::string& key) const;
    FileResult<void> add_directories(const std::string& spelled_path);

    mutable std::mutex mutex_;
    std::map<std::string, Node> nodes_;  // by lower-case path
    std::uint64_t steps_ = 0;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> failing_;
    std::optional<std::uint64_t> stop_after_;
};

}  // namespace corvent::bundle::testing
