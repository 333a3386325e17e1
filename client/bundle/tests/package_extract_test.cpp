// Unpacking bundle packages, normal and hostile, built by
// archives/make_archives.py; on Windows also into the system's files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "corvent/bundle/package_extract.hpp"
#include "file_subjects.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;

std::string host_path(std::string path) {
#ifdef _WIN32
    if (path.starts_with("/")) path = "Z:" + path;  // Wine's drive for the host's files
#endif
    return path;
}

std::string archive_bytes(std::string_view name) {
    // Binary mode keeps Windows from changing line ends in the archive. The check below is an
    // EXPECT because ASSERT cannot be used in a function that returns a value; an archive that
    // cannot be opened is reported and then read as empty.
    std::ifstream in(host_path(std::string(CORVENT_BUNDLE_ARCHIVES_DIR) + "/" + std::string(name)), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs its tests once for each kind of files. The archive lies beside the unpacked folder and not
// in it, so list_tree shows only what extraction wrote.
class PackageExtraction : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        subject_ = make_file_subject(GetParam());
        ASSERT_TRUE(files().create_directories(unpacked()));
    }
    BundleFiles& files() { return *subject_.files; }
    fs::path archive() const { return subject_.root / "payload.zip"; }
    fs::path unpacked() const { return subject_.root / "unpacked"; }

    // Puts the bytes into payload.zip and extracts that. The target folder is not cleared here: a
    // test that needs it empty has to remove and create it again.
    std::expected<void, ExtractError> extract_bytes(std::string_view bytes) {
        EXPECT_TRUE(write_whole_file(files(), archive(), bytes_of(bytes)));
        return extract_bundle_zip(files(), archive(), unpacked());
    }
    std::expected<void, ExtractError> extract(std::string_view name) { return extract_bytes(archive_bytes(name)); }
    // An absent file gives nullopt, which differs from the 0 of an empty file.
    std::optional<std::uint64_t> size_of(std::string_view relative) {
        const auto info = files().inspect(unpacked() / fs::path(relative));
        return info ? std::optional(info->size) : std::nullopt;
    }

private:
    FileSubject subject_;
};

TEST_P(PackageExtraction, WritesFilesWithForwardSlashesAndNoFolderForDirectoryEntries) {
    ASSERT_TRUE(extract("normal.zip").has_value());
    // The comparison is exact, so a folder made for a directory entry alone would show up as an
    // extra name; assets/ and js/ are listed because files lie in them.
    EXPECT_EQ(list_tree(files(), unpacked()),
              (std::vector<std::string>{"assets/", "assets/app.js", "index.html", "js/", "js/app.js", "plain.css"}));
    const auto page = read_whole_file(files(), unpacked() / "index.html", 100);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(text_of(*page), "<html>bundle</html>");
    EXPECT_EQ(size_of("assets/app.js"), 14u);
    ASSERT_TRUE(extract("stored.zip").has_value());
}

TEST_P(PackageExtraction, RefusesEachHostileArchiveWithItsWord) {
    struct Case {
        const char* archive;
        ExtractError error;
    };
    const Case cases[] = {
        {"unsafe-parent.zip", ExtractError::UnsafePath},
        {"unsafe-climb.zip", ExtractError::UnsafePath},
        {"unsafe-root.zip", ExtractError::UnsafePath},
        {"unsafe-backslash-root.zip", ExtractError::UnsafePath},
        {"unsafe-drive.zip", ExtractError::UnsafePath},
        {"unsafe-space.zip", ExtractError::UnsafePath},
        {"unsafe-parent-folder.zip", ExtractError::UnsafePath},
        {"unsafe-nul.zip", ExtractError::UnsafePath},
        {"unsafe-case.zip", ExtractError::UnsafePath},
        {"unsafe-symlink.zip", ExtractError::UnsafePath},
        {"entries-4002.zip", ExtractError::TooLarge},
        {"file-48mib-plus-one.zip", ExtractError::TooLarge},
        {"total-over.zip", ExtractError::TooLarge},
        {"forged-smaller.zip", ExtractError::InvalidArchive},
        {"forged-smaller-stored.zip", ExtractError::InvalidArchive},
        {"forged-larger.zip", ExtractError::InvalidArchive},
        {"crc.zip", ExtractError::Io},
        {"local-mismatch.zip", ExtractError::InvalidArchive},
        {"not-zip.zip", ExtractError::InvalidArchive},
    };
    for (const Case& c : cases) {
        // Starts from an empty folder, so the names listed below belong to this archive and not to
        // an earlier one.
        ASSERT_TRUE(files().remove_tree(unpacked()));
        ASSERT_TRUE(files().create_directories(unpacked()));
        const auto result = extract(c.archive);
        ASSERT_FALSE(result.has_value()) << c.archive;
        EXPECT_EQ(to_string(result.error()), to_string(c.error)) << c.archive;
        // A refused name is never written; only the first entry may be.
        for (const auto& entry : list_tree(files(), unpacked())) {
            EXPECT_TRUE(entry == "index.html" || entry == "Index.html" || entry.starts_with("d/"))
                << c.archive << ": " << entry;
        }
    }
}

TEST_P(PackageExtraction, AForgedSizeNeverWritesMoreThanItDeclares) {
    for (const char* name : {"forged-smaller.zip", "forged-smaller-stored.zip"}) {
        ASSERT_TRUE(files().remove_tree(unpacked()));
        ASSERT_TRUE(files().create_directories(unpacked()));
        ASSERT_FALSE(extract(name).has_value());
        // A refused extraction may leave part of the file behind, but no more than 101 bytes of
        // it. If there is no file at all, the 0 passes too.
        EXPECT_LE(size_of("index.html").value_or(0), 101u) << name;
    }
}

// The limits themselves still pass: 4001 entries and a file of exactly 48 MiB are unpacked here,
// while 4002 entries or one byte more are refused as TooLarge above.
TEST_P(PackageExtraction, TakesLimitsInclusively) {
    ASSERT_TRUE(extract("entries-4001.zip").has_value());
    EXPECT_EQ(size_of("d/3999.js"), 0u);
    ASSERT_TRUE(files().remove_tree(unpacked()));
    ASSERT_TRUE(files().create_directories(unpacked()));
    ASSERT_TRUE(extract("file-48mib.zip").has_value());
    EXPECT_EQ(size_of("index.html"), PackageLimits::kFileBytes);
}

TEST_P(PackageExtraction, MeasuresTheArchiveBeforeOpeningIt) {
    // Not archives at all: the one at the limit is read (and is no ZIP), the
    // one above it never is.
    const std::string at_limit(PackageLimits::kArchiveBytes, 'z');
    EXPECT_EQ(extract_bytes(at_limit).error(), ExtractError::InvalidArchive);
    EXPECT_EQ(extract_bytes(at_limit + "z").error(), ExtractError::TooLarge);
    // Nothing was written under this name, so the failure is Io and not InvalidArchive.
    EXPECT_EQ(extract_bundle_zip(files(), unpacked() / "missing.zip", unpacked()).error(), ExtractError::Io);
}

INSTANTIATE_TEST_SUITE_P(Files, PackageExtraction, ::testing::ValuesIn(file_subject_kinds()));

// A name may wander as long as it never rises above its start: a/b/../../c goes down two and up
// two and stays inside, while a/../../x.js goes down one and up two and is refused. This is looser
// than safe_relative_path, which refuses a/../b and a trailing slash.
TEST(PackageEntryNames, StayInsideUnlessTheyClimbOrNameARoot) {
    struct Case {
        std::string_view name;
        bool inside;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps all three characters of the name with the NUL; made from a plain
    // literal, the view would end there and hold just "a". A backslash counts as a separator, so
    // ..\x climbs and \index.html names a root.
    const Case cases[] = {
        {"index.html", true},     {"a/./b.js", true},      {"a/../b.js", true},     {"js\\app.js", true},
        {"assets/", true},        {"a/b/../../c", true},   {"../index.html", false}, {"a/../../x.js", false},
        {"/index.html", false},   {"\\index.html", false}, {"\\\\server\\share", false}, {"C:/index.html", false},
        {"C:index.html", false},  {"..\\x", false},        {"a\0b"sv, false},        {"..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_name_stays_inside(c.name), c.inside) << c.name;
    }
}

}  // namespace
}  // namespace corvent::bundle
