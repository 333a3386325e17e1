/*
 * Runs the port file's reader and writer, and the staging of geodata files, against real files in
 * temporary folders. The port tests hand the reader one small file per case, then check that what
 * the writer leaves on disk is what the reader takes back. The staging tests share a fixture that
 * fills a source folder; each prepares the work folder itself before staging. Failures come back
 * as values, and their texts are compared word for word.
 */
#include "corvent/client_runtime/runtime_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvent/testing/temp_dir.hpp"

namespace corvent::client_runtime {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

// A JSON text padded with blanks to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
    // `text` must not be longer than `size`: the unsigned difference would wrap to a huge count
    // and append would throw.
    text.append(size - text.size(), ' ');
    return text;
}

TEST(PreferredPortFile, OnlyAValidSmallFileWithAPortFrom1024Counts) {
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: no file
        // 7899 is what the reader gives for an absent or rejected file. The last two cases hold
        // the same 14-byte JSON and differ by one blank, so size alone decides there.
        std::uint16_t expected;
    } cases[] = {
        {"missing", std::nullopt, 7899},
        {"other keys kept aside", R"({"port":20000,"x":1})", 20000},
        {"lowest allowed", R"({"port":1024})", 1024},
        {"highest allowed", R"({"port":65535})", 65535},
        {"privileged port", R"({"port":80})", 7899},
        {"just below the range", R"({"port":1023})", 7899},
        {"beyond 16 bits", R"({"port":65536})", 7899},
        {"other keys only", R"({"x":1})", 7899},
        {"port as text", R"({"port":"20000"})", 7899},
        {"fraction", R"({"port":20000.5})", 7899},
        {"not an object", "20000", 7899},
        {"not JSON", "port=20000", 7899},
        {"1023 bytes", padded(R"({"port":20000})", 1023), 20000},
        {"1024 bytes", padded(R"({"port":20000})", 1024), 7899},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content) write_text(dir / "proxy-port.json", *c.content);
        EXPECT_EQ(read_preferred_port(dir / "proxy-port.json"), c.expected) << c.name;
    }
}

TEST(PreferredPortFile, WritesCompactlyAndReadsBack) {
    TempDir dir;
    // "nested" does not exist yet, so the writer has to create it.
    const auto file = dir / "nested" / "proxy-port.json";
    ASSERT_TRUE(write_preferred_port(file, 30000));
    EXPECT_EQ(read_text(file), R"({"port":30000})");
    EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "proxy-port.json.tmp"));
    EXPECT_EQ(read_preferred_port(file), 30000);
    // This text is one byte shorter than the first. Without truncation the old closing brace would
    // remain and the file would no longer be valid JSON.
    ASSERT_TRUE(write_preferred_port(file, 1024));
    EXPECT_EQ(read_preferred_port(file), 1024);
}

TEST(PreferredPortFile, AFolderInTheWayFailsWithTheChineseText) {
    TempDir dir;
    write_text(dir / "blocked", "a file where the folder should be");
    auto written = write_preferred_port(dir / "blocked" / "proxy-port.json", 30000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "无法保存端口设置。");
}

class GeodataStaging : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(core);
        write_text(core / "GEOIP.metadb", "geoip data");
        write_text(core / "GEOSITE.dat", "geosite data, longer");
        write_text(core / "ASN.mmdb", "asn");
    }
    TempDir root;
    // `root` has to stay declared above these two, since members are initialised in declaration
    // order.
    std::filesystem::path core = root / "core";
    std::filesystem::path work = root / "work";
};

TEST_F(GeodataStaging, CopiesMissingFilesKeepsSameSizedOnesAndReplacesOthers) {
    std::filesystem::create_directories(work);
    write_text(work / "GEOIP.metadb", "GEOIP DATA");  // same size: already staged
    write_text(work / "GEOSITE.dat", "stale");        // other size: replaced
    ASSERT_TRUE(stage_geodata(core, work));
    // Both texts are 10 bytes long; the surviving capitals show that equal size, not equal
    // content, spares a file.
    EXPECT_EQ(read_text(work / "GEOIP.metadb"), "GEOIP DATA");
    EXPECT_EQ(read_text(work / "GEOSITE.dat"), "geosite data, longer");
    EXPECT_EQ(read_text(work / "ASN.mmdb"), "asn");
    for (const char* left : {"GEOIP.tmp", "GEOSITE.tmp", "ASN.tmp"}) {
        EXPECT_FALSE(std::filesystem::exists(work / left)) << left;
    }
}

TEST_F(GeodataStaging, AMissingSourceIsNamed) {
    std::filesystem::create_directories(work);
    std::filesystem::remove(core / "GEOSITE.dat");
    auto staged = stage_geodata(core, work);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "bundled Mihomo resource is missing: " + (core / "GEOSITE.dat").string());
    // Files before the missing one are staged already.
    EXPECT_TRUE(std::filesystem::exists(work / "GEOIP.metadb"));
}

}  // namespace
}  // namespace corvent::client_runtime
