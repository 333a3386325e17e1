/*
 * Lets one suite run the same checks on more than one kind of files. A suite takes its parameters
 * from file_subject_kinds, turns each into a subject with make_file_subject, and then works
 * through the subject's files pointer below its root. The other helpers turn text into bytes and
 * back, and flatten a folder into a sorted list that can be compared whole.
 */
#pragma once
// The two implementations of the bundle file seam that suites run against:
// "memory" (the double, on a root "C:/t") and, on Windows, "system" (a fresh
// temporary folder).
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/bundle/bundle_files.hpp"
#include "corvent/bundle/testing/in_memory_files.hpp"
#include "scratch_folder.hpp"

namespace corvent::bundle {

// `files` owns nothing: it points into `memory` or at the shared system files. The double lives on
// the heap, so the pointer stays valid when the subject is moved.
struct FileSubject {
    std::unique_ptr<testing::InMemoryFiles> memory;
    std::unique_ptr<ScratchFolder> scratch;
    BundleFiles* files = nullptr;
    std::filesystem::path root;
};

inline FileSubject make_file_subject(std::string_view kind) {
    FileSubject subject;
    if (kind == "memory") {
        subject.memory = std::make_unique<testing::InMemoryFiles>();
        subject.files = subject.memory.get();
        subject.root = "C:/t";
        (void)subject.files->create_directories(subject.root);
    }
#ifdef _WIN32
    if (kind == "system") {
        subject.scratch = std::make_unique<ScratchFolder>();
        subject.files = &system_bundle_files();
        subject.root = subject.scratch->path();
    }
#endif
    // For a kind not handled above, `files` is still null here.
    return subject;
}

inline std::vector<const char*> file_subject_kinds() {
#ifdef _WIN32
    return {"memory", "system"};
#else
    return {"memory"};
#endif
}

// Only a view: the text has to outlive the span.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every entry below the folder as "relative/path" (folders end in "/"), sorted.
inline std::vector<std::string> list_tree(BundleFiles& files, const std::filesystem::path& folder,
                                          const std::string& prefix = "") {
    std::vector<std::string> entries;
    // A folder that cannot be listed gives the same empty result as an empty one.
    auto names = files.list_names(folder);
    if (!names) return entries;
    for (const auto& name : *names) {
        const auto info = files.inspect(folder / name);
        const bool directory = info && info->type == EntryType::Directory;
        entries.push_back(prefix + name + (directory ? "/" : ""));
        if (directory) {
            auto below = list_tree(files, folder / name, prefix + name + "/");
            entries.insert(entries.end(), below.begin(), below.end());
        }
    }
    std::ranges::sort(entries);
    return entries;
}

}  // namespace corvent::bundle
