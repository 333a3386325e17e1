// Whole-file reads, with and without a size limit.
#include "corvent/base/file_io.hpp"

#include <gtest/gtest.h>

#include "corvent/testing/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace corvent::files {
namespace {

using corvent::testing::TempDir;
using corvent::testing::write_text;

#ifdef _WIN32
constexpr std::uint32_t kTooLarge = ERROR_FILE_TOO_LARGE;
#else
constexpr std::uint32_t kTooLarge = EFBIG;
#endif

TEST(ReadFile, ReadsUpToTheLimitAndRefusesAnythingLarger) {
    TempDir dir;
    const std::string text(70000, 'j');  // more than one read's worth
    write_text(dir / "file", text);
    const struct {
        std::uint64_t limit;
        bool read;
    } cases[] = {{70000, true}, {70001, true}, {69999, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto content = read_file(dir / "file", c.limit);
        if (c.read) {
            EXPECT_EQ(content, text);
        } else {
            ASSERT_FALSE(content);
            EXPECT_EQ(content.error().code, kTooLarge);
            EXPECT_EQ(content.error().message, os_error_from_code(kTooLarge).message);
        }
    }
    EXPECT_EQ(read_file(dir / "file"), text);
}

TEST(ReadFile, AnEmptyFileFitsEveryLimit) {
    TempDir dir;
    write_text(dir / "empty", "");
    EXPECT_EQ(read_file(dir / "empty", 0), "");
}

// Refused from its size, before anything is read: a limit meant for small
// files must not cost the memory of a large one.
TEST(ReadFile, AHugeFileIsRefusedFromItsSize) {
    TempDir dir;
    write_text(dir / "huge", "");
    std::filesystem::resize_file(dir / "huge", std::uint64_t{1} << 32);  // sparse: no disk space taken
    auto content = read_file(dir / "huge", 1 << 20);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().code, kTooLarge);
}

TEST(ReadFile, AMissingFileNamesTheCallThatFailed) {
    TempDir dir;
    auto content = read_file(dir / "absent", 10);
    ASSERT_FALSE(content);
#ifdef _WIN32
    EXPECT_EQ(content.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(content.error().call, "CreateFileW");
#else
    EXPECT_EQ(content.error().code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(content.error().call, "open");
#endif
}

}  // namespace
}  // namespace corvent::files
