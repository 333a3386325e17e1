/*
 * Gives a test a directory of its own, plus helpers that write and read whole files as raw bytes.
 * The constructor creates the directory and the destructor deletes the tree, so the object must
 * outlive any use of paths built from it.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/file_tree.hpp"

namespace corvent::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The clock value tells runs apart, and the counter tells apart two objects built within
        // one clock tick.
        path_ = std::filesystem::temp_directory_path() /
                ("corvent-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    // The result is dropped: a folder that cannot be removed stays behind without failing the
    // test.
    ~TempDir() { (void)files::remove_tree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::filesystem::path(std::string(name)); }

    // Names of the entries directly in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Replaces existing content without newline translation; the parent folder must already exist.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace corvent::testing
