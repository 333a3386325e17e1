// Hashing through the file seam and checking an installed payload against
// its manifest, with the files missing, swapped, unreadable or linked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bundle_documents.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper {
namespace {

using testing::InMemoryPayloadFiles;
using test::sha256_hex;

// Checks file_sha256 by itself and then verify_installed_payload, which compares the files of a
// folder with the digests in their manifest. Each case starts from fresh in-memory files, applies
// its one arrangement and looks at the digest or the error. For the folder tests Payload supplies
// a matching set first, so the arrangement is the sole reason for a failure.
const std::filesystem::path kFolder = "/data";

// Code 23 is what the read cases below expect back, unchanged, from file_sha256.
OsError read_error() { return os_error_from_code(23, "ReadFile"); }

TEST(FileSha256, HashesEveryByteAcrossReadBlocks) {
    // Sizes around the edges of a read block: empty, one byte, one short of a block, exactly one,
    // one over, and three blocks with a remainder of 17.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kHashReadSize - 1, kHashReadSize, kHashReadSize + 1,
                             3 * kHashReadSize + 17}) {
        std::string content(size, '\0');
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while
        // byte 256 is 1792 + 1, which is 1 after the cast. A block hashed twice or out of order is
        // then likely to change the digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        InMemoryPayloadFiles files;
        files.put_file("/f", content);
        auto digest = file_sha256(files, "/f");
        ASSERT_TRUE(digest) << size;
        EXPECT_EQ(*digest, sha256_hex(content)) << size;
    }
}

TEST(FileSha256, ReportsTheFailingOpenOrRead) {
    const std::string content(2 * kHashReadSize, 'x');
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        std::uint32_t code;
    };
    // The first two fail at opening, the others at offset 0, inside the second block and at the
    // very end. The last one needs the reader to go on after the final byte until it is told the
    // file has ended; an error there must not pass for a complete digest.
    const Case cases[] = {
        {"missing", [](InMemoryPayloadFiles&) {}, InMemoryPayloadFiles::kFileNotFound},
        {"a folder", [](InMemoryPayloadFiles& f) { f.put_folder("/f"); }, InMemoryPayloadFiles::kAccessDenied},
        {"read fails at once", [&](InMemoryPayloadFiles& f) { f.put_file("/f", content); f.fail_reads("/f", 0, read_error()); }, 23},
        {"read fails in the second block",
         [&](InMemoryPayloadFiles& f) { f.put_file("/f", content); f.fail_reads("/f", kHashReadSize + 5, read_error()); }, 23},
        {"read fails at the end", [&](InMemoryPayloadFiles& f) { f.put_file("/f", content); f.fail_reads("/f", content.size(), read_error()); }, 23},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        c.arrange(files);
        auto digest = file_sha256(files, "/f");
        ASSERT_FALSE(digest) << c.name;
        EXPECT_EQ(digest.error().code, c.code) << c.name;
    }
}

// A payload folder whose manifest matches its four files.
struct Payload {
    // In the order of kPayloadFiles, with the executable first; `put` and `manifest` both rely on
    // that.
    std::string files[4] = {"core image", "geoip data", "geosite data", "asn data"};

    // Computes the digests from the present contents, so the manifest matches whatever `files`
    // holds.
    std::string manifest() const {
        auto entry = [&](int i, const char* name) {
            return std::string("{\"name\":\"") + name + "\",\"sha256\":\"" + sha256_hex(files[i]) + "\"}";
        };
        return "{\"executable\":{\"sha256\":\"" + sha256_hex(files[0]) + "\"},\"geodata\":[" + entry(1, "GEOIP.metadb") +
               "," + entry(2, "GEOSITE.dat") + "," + entry(3, "ASN.mmdb") + "]}";
    }

    void put(InMemoryPayloadFiles& memory) const {
        memory.put_file(kFolder / "manifest.json", manifest());
        for (std::size_t i = 0; i < kPayloadFiles.size(); ++i) {
            memory.put_file(kFolder / std::string(kPayloadFiles[i]), files[i]);
        }
    }
};

TEST(InstalledPayload, PassesWhenEveryFileMatchesItsManifest) {
    const Payload payload;
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
    };
    // An installed file may be reached through a link, unlike an offered one, which the update
    // refuses; what counts here is the content behind it.
    const Case cases[] = {
        {"plain files", [](InMemoryPayloadFiles&) {}},
        {"a file behind a link",
         [&](InMemoryPayloadFiles& f) {
             f.put_file("/elsewhere/core", payload.files[0]);
             f.put_link(kFolder / "mihomo.exe", "/elsewhere/core");
         }},
        {"a manifest of exactly 65536 bytes",
         [&](InMemoryPayloadFiles& f) {
             std::string text = payload.manifest();
             // Pads with spaces, which JSON allows after the document, so the size reaches the
             // limit and the meaning stays the same.
             f.put_file(kFolder / "manifest.json", text + std::string(kManifestMaxBytes - text.size(), ' '));
         }},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        payload.put(files);
        c.arrange(files);
        auto digests = verify_installed_payload(files, kFolder);
        ASSERT_TRUE(digests) << c.name << ": " << digests.error().display();
        // Index 3 is "ASN.mmdb", the last of the four, so the returned digests are in the order of
        // the files.
        EXPECT_EQ((*digests)[3], sha256_hex(payload.files[3])) << c.name;
    }
}

TEST(InstalledPayload, NamesTheFirstFailure) {
    const Payload payload;
    using Kind = PayloadError::Kind;
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        Kind kind;
        // Empty when the manifest itself is at fault, otherwise the payload file that failed.
        std::string file;
    };
    // Unreadable and invalid are kept apart: a manifest that cannot be read gives the first, "{}"
    // or one over the size limit the second. A folder or a dangling link in a file's place counts
    // as missing, not as unreadable.
    const Case cases[] = {
        {"manifest missing", [](InMemoryPayloadFiles& f) { (void)f.remove(kFolder / "manifest.json"); }, Kind::ManifestUnreadable, ""},
        {"manifest unreadable", [](InMemoryPayloadFiles& f) { f.fail_reads(kFolder / "manifest.json", 3, read_error()); },
         Kind::ManifestUnreadable, ""},
        {"manifest not a manifest", [](InMemoryPayloadFiles& f) { f.put_file(kFolder / "manifest.json", "{}"); },
         Kind::ManifestInvalid, ""},
        {"manifest of 65537 bytes",
         [&](InMemoryPayloadFiles& f) {
             std::string text = payload.manifest();
             // The same valid document padded to one byte over the limit, so its size alone causes
             // the refusal.
             f.put_file(kFolder / "manifest.json", text + std::string(kManifestMaxBytes + 1 - text.size(), ' '));
         },
         Kind::ManifestInvalid, ""},
        {"a file missing", [](InMemoryPayloadFiles& f) { (void)f.remove(kFolder / "GEOSITE.dat"); }, Kind::FileMissing, "GEOSITE.dat"},
        {"a folder in a file's place", [](InMemoryPayloadFiles& f) { f.put_folder(kFolder / "ASN.mmdb"); }, Kind::FileMissing, "ASN.mmdb"},
        {"a link to nothing", [](InMemoryPayloadFiles& f) { f.put_link(kFolder / "mihomo.exe", "/gone"); }, Kind::FileMissing, "mihomo.exe"},
        {"a file changed", [](InMemoryPayloadFiles& f) { f.put_file(kFolder / "GEOIP.metadb", "geoip data!"); },
         Kind::FileMismatch, "GEOIP.metadb"},
        {"a file unreadable", [](InMemoryPayloadFiles& f) { f.fail_reads(kFolder / "GEOSITE.dat", 4, read_error()); },
         Kind::FileUnreadable, "GEOSITE.dat"},
        {"two failures, the first in order counts",
         [](InMemoryPayloadFiles& f) {
             // The wrong "mihomo.exe" comes before the missing "GEOIP.metadb" in the order of
             // checking, so the mismatch is reported and not the missing file.
             f.put_file(kFolder / "mihomo.exe", "other core");
             (void)f.remove(kFolder / "GEOIP.metadb");
         },
         Kind::FileMismatch, "mihomo.exe"},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        payload.put(files);
        c.arrange(files);
        auto digests = verify_installed_payload(files, kFolder);
        ASSERT_FALSE(digests) << c.name;
        EXPECT_EQ(digests.error().kind, c.kind) << c.name << ": " << digests.error().display();
        EXPECT_EQ(digests.error().name, c.file) << c.name;
    }
}

}  // namespace
}  // namespace corvent::helper
