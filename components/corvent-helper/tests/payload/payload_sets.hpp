#pragma once
// Core payloads and service releases for the copy, commit and update tests:
// four payload files with a manifest that matches them, and a service image
// with the signed descriptor that vouches for both.
#include <cstdint>
#include <filesystem>
#include <string>

#include "bundle_documents.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper::test {

// A payload whose file contents all carry `tag`, so two releases differ in every file.
struct PayloadSet {
    std::string files[4];

    explicit PayloadSet(const std::string& tag)
        : files{"core image " + tag, "geoip data " + tag, "geosite data " + tag, "asn data " + tag} {}

    std::string manifest() const {
        auto entry = [&](int i, const char* name) {
            return std::string("{\"name\":\"") + name + "\",\"sha256\":\"" + sha256_hex(files[i]) + "\"}";
        };
        return "{\"executable\":{\"sha256\":\"" + sha256_hex(files[0]) + "\"},\"geodata\":[" + entry(1, "GEOIP.metadb") +
               "," + entry(2, "GEOSITE.dat") + "," + entry(3, "ASN.mmdb") + "]}";
    }

    // The four files and "manifest.json" in `folder`, which is made too.
    void put(testing::InMemoryPayloadFiles& memory, const std::filesystem::path& folder) const {
        memory.put_folder(folder);
        memory.put_file(folder / "manifest.json", manifest());
        for (std::size_t i = 0; i < kPayloadFiles.size(); ++i) {
            memory.put_file(folder / std::string(kPayloadFiles[i]), files[i]);
        }
    }
};

// A service release: its image, its payload and the descriptor for both.
struct Release {
    std::uint64_t serial;
    std::string image;
    PayloadSet payload;

    Release(std::uint64_t s, const std::string& tag) : serial(s), image("service image " + tag), payload(tag) {}

    std::string bundle(const TestSigner& signer) const {
        return bundle_file(signer, descriptor(serial, image, payload.manifest()));
    }
};

}  // namespace corvent::helper::test
