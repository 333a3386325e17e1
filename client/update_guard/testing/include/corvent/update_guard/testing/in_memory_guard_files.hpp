#pragma once
// The guard's files in memory: folders, files and links by path, with a step
// that fails on demand and a crash point after which every step fails.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "corvent/update_guard/guard_files.hpp"

namespace corvent::update_guard::testing {

class InMemoryGuardFiles final : public GuardFiles {
public:
    GuardFileResult<GuardEntryType> inspect(const std::filesystem::path& path) override;
    GuardFileResult<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit) override;
    GuardFileResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
    GuardFileResult<void> remove_file(const std::filesystem::path& path) override;
    GuardFileResult<void> create_directories(const std::filesystem::path& path) override;
    GuardFileResult<std::vector<GuardEntry>> list(const std::filesystem::path& folder) override;
    GuardFileResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
    GuardFileResult<void> remove_tree(const std::filesystem::path& path) override;

    // Set-up without counting as steps of the code under test.
    void put_file(const std::filesystem::path& path, std::string content);
    void put_folder(const std::filesystem::path& path);
    void put_link(const std::filesystem::path& path);
    // The file's content; none for a missing entry or one that is no file.
    std::optional<std::string> file(const std::filesystem::path& path) const;
    bool exists(const std::filesystem::path& path) const;
    // Every file below the folder by its path relative to it.
    std::map<std::string, std::string> files_below(const std::filesystem::path& folder) const;

    // Steps are counted from 1 across all operations. From step `n` on every
    // operation fails, as if the process had ended there.
    void crash_at(std::size_t n) { crash_at_ = n; }
    // Operations for which the predicate (operation name, path) holds fail.
    void fail_when(std::function<bool(std::string_view, const std::filesystem::path&)> predicate) {
        fail_when_ = std::move(predicate);
    }
    std::size_t steps() const { return steps_; }

private:
    enum class Kind { File, Folder, Link };
    struct Node {
        Kind kind = Kind::File;
        std::string content;
    };

    std::optional<GuardFileError> step(std::string_view operation, const std::filesystem::path& path);
    const Node* find(const std::filesystem::path& path) const;
    bool parent_is_folder(const std::filesystem::path& path) const;

    std::map<std::string, Node> nodes_;
    std::size_t steps_ = 0;
    std::optional<std::size_t> crash_at_;
    std::function<bool(std::string_view, const std::filesystem::path&)> fail_when_;
};

}  // namespace corvent::update_guard::testing
