/*
 * Gives each test its own in-memory machine holding one signed release, and runs the installer's
 * entry points on it. The constructor lays out the folders and calls put_release, which a test may
 * call again to offer another release. install, reinstall and uninstall all work through machine
 * on the same files and services, so a test arranges failures or planted entries there, runs an
 * operation and compares snapshots. Waiting is replaced by a counter.
 */
#pragma once
// A machine in memory with a client's resources ready to install: the
// service executable with its signed descriptor, and a core payload with its
// manifest, all vouched for by a throwaway key.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../payload/bundle_documents.hpp"
#include "corvent/helper/install.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"
#include "corvent/helper/testing/in_memory_service_manager.hpp"

namespace corvent::helper::test {

using testing::InMemoryPayloadFiles;
using testing::InMemoryServiceManager;
// Every entry on the machine: a file's bytes, "<folder>", "-> target" for a link.
using Entries = std::map<std::filesystem::path, std::string>;

inline const std::filesystem::path kHelperSource = "/client/resources/helper";
inline const std::filesystem::path kCoreSource = "/client/resources/mihomo";
inline constexpr std::string_view kUserSid = "S-1-5-21-1-2-3-1001";

// The manifest of the four payload files with these contents.
inline std::string manifest_of(const std::array<std::string, 4>& contents) {
    Json manifest = Json::object();
    manifest["executable"] = Json::object();
    manifest["executable"]["sha256"] = sha256_hex(contents[0]);
    manifest["geodata"] = Json::array();
    // Index 0 is the executable, recorded above by hash alone. Indexes 1 to 3 are the geodata
    // files, which also carry their names.
    for (std::size_t i = 1; i < 4; ++i) {
        Json entry = Json::object();
        entry["name"] = std::string(kPayloadFiles[i]);
        entry["sha256"] = sha256_hex(contents[i]);
        manifest["geodata"].push_back(entry);
    }
    return compact(manifest);
}

class InstallFixture : public ::testing::Test {
public:
    InstallFixture() {
        // The brand folder /pd/quendara is left out on purpose: install refuses to run when it
        // already exists.
        files.put_folder("/pd");
        files.put_folder("/client");
        files.put_folder("/client/resources");
        files.put_folder(kHelperSource);
        put_release("service image v1", {"core v1", "geoip v1", "geosite v1", "asn v1"});
    }

    // The client's resources of one release, signed.
    void put_release(const std::string& service_image, const std::array<std::string, 4>& payload) {
        files.put_folder(kCoreSource);
        for (std::size_t i = 0; i < 4; ++i) files.put_file(kCoreSource / std::string(kPayloadFiles[i]), payload[i]);
        // Computed once, since the same text is both written to disk and covered by the descriptor
        // below. Replacing the image or the manifest later without a new descriptor makes install
        // fail at the payload stage.
        const auto manifest = manifest_of(payload);
        files.put_file(kCoreSource / "manifest.json", manifest);
        files.put_file(running_exe(), service_image);
        files.put_file(kHelperSource / "bundle.sig.json",
                         bundle_file(signer, descriptor(1, service_image, manifest)));
    }

    // Static so that parameter tables, which are built without a fixture object, can name the
    // path.
    static std::filesystem::path running_exe() { return kHelperSource / "ferrydock.exe"; }
    std::filesystem::path brand_dir() const { return identity.install_dir.parent_path(); }
    // Assembled on each call from the current members, so a test can replace keys before it calls
    // install.
    InstallRequest request() const { return {identity, config, running_exe(), kCoreSource, keys}; }

    std::expected<void, InstallError> install() { return install_service(machine, request()); }
    std::expected<void, InstallError> reinstall() { return reinstall_service(machine, request()); }
    std::expected<void, InstallError> uninstall() { return uninstall_service(machine, identity); }

    Entries entries() const { return files.snapshot("/"); }
    // The entries that are not the brand folder's.
    Entries entries_outside_brand() const {
        Entries out;
        for (const auto& [path, entry] : entries()) {
            // Against /pd/quendara, the path /pd/quendara/helper gives "helper" and the folder
            // itself gives ".", so both are dropped; /pd/other gives "../other" and is kept. An
            // empty result means the two paths have no relation, so that entry is kept too.
            const auto relative = path.lexically_relative(brand_dir());
            if (relative.empty() || *relative.begin() == "..") out.emplace(path, entry);
        }
        return out;
    }
    bool brand_left() const {
        for (const auto& [path, _] : entries()) {
            // Matches by prefix, so a leftover beside the brand folder under a longer name, say
            // quendara.old, counts as well.
            if (path.parent_path() == brand_dir().parent_path() && path.filename().string().starts_with("quendara")) {
                return true;
            }
        }
        return false;
    }

    // Members are initialised in the order declared: keys reads signer, and machine is built from
    // services and files, so each must stay below what it uses.
    TestSigner signer;
    std::vector<update::TrustedKey> keys = signer.keys();
    HelperIdentity identity = HelperIdentity::from_brand(kBrand, "/pd").value();
    HelperConfig config = HelperConfig::create(kUserSid, "C:\\Client\\client.exe").value();
    InMemoryServiceManager services;
    InMemoryPayloadFiles files;
    // Counts the waits asked of machine; no time passes, so a test can run through every poll at
    // once.
    int sleeps = 0;
    InstallMachine machine{services, files, [this](std::chrono::milliseconds) { ++sleeps; }};
};

// The access-denied error that tests plant in the doubles; call is the name of the operation
// reported as failing.
inline OsError denied(std::string_view call) { return OsError{testing::kAccessDenied, "denied", std::string(call)}; }

}  // namespace corvent::helper::test
