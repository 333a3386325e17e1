#pragma once
// A data folder laid out as the installation leaves it, from the fixture of
// the stand-in core, with the seams preparation runs over.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "backend_fixture.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/testing/backend_doubles.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper::testing {

// Starts whatever it is asked to, through the real launcher, and keeps the
// requests.
class RecordingLauncher final : public mihomo::ProcessLauncher {
public:
    std::expected<std::unique_ptr<mihomo::ChildProcess>, OsError> start(const mihomo::ProcessStart& request) override {
        {
            std::lock_guard lock(mutex_);
            starts_.push_back(request);
        }
        return mihomo::system_process_launcher().start(request);
    }
    std::vector<mihomo::ProcessStart> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<mihomo::ProcessStart> starts_;
};

class PreparedDataDir : public ::testing::Test {
protected:
    void SetUp() override {
        data_dir_ = fresh_folder("helper-data");
        for (const auto name : kPayloadFiles) {
            const bool placeholder = name == kPayloadFiles[0] && !runs_core();
            const std::string bytes = placeholder ? std::string("placeholder core, never started\n")
                                                  : read_text(std::filesystem::path(CORVENT_HELPER_CORE_FIXTURE) / name);
            put_payload_file(std::string(name), bytes);
        }
        write_manifest();
        std::filesystem::permissions(data_dir_ / "mihomo.exe", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    void TearDown() override {
        backend_.reset();
        (void)corvent::files::remove_tree(data_dir_);
    }

    // Whether the stand-in core is the data folder's "mihomo.exe"; otherwise a
    // few bytes that are never started stand in for it, which keeps the
    // payload check quick.
    virtual bool runs_core() const { return false; }

    // The file on disk and, for the payload check, in the double that stands
    // for the service's payload reads.
    void put_payload_file(const std::string& name, const std::string& bytes) {
        std::ofstream(data_dir_ / name, std::ios::binary) << bytes;
        payload_.put_file(data_dir_ / name, bytes);
    }

    void write_manifest() {
        std::string digests[4];
        for (std::size_t i = 0; i < kPayloadFiles.size(); ++i) {
            digests[i] = *file_sha256(payload_, data_dir_ / std::string(kPayloadFiles[i]));
        }
        std::string manifest = R"({"executable":{"sha256":")" + digests[0] + R"("},"geodata":[)";
        for (std::size_t i = 1; i < kPayloadFiles.size(); ++i) {
            if (i > 1) manifest += ",";
            manifest += R"({"name":")" + std::string(kPayloadFiles[i]) + R"(","sha256":")" + digests[i] + R"("})";
        }
        manifest += "]}";
        put_payload_file("manifest.json", manifest);
    }

    HelperIdentity identity() const {
        HelperIdentity id;
        id.brand = "quendara";
        id.service_name = "quendara-ferrydock";
        id.install_dir = data_dir_;
        return id;
    }

    BackendSeams seams() {
        BackendSeams seams{files_,
                           payload_,
                           tun_.system(),
                           launcher_,
                           [this] {
                               ++ports_picked_;
                               return port_picker_ ? port_picker_() : pick_loopback_port();
                           },
                           [](const SelfUpdateTarget&) -> std::expected<std::uint64_t, SelfUpdateFailure> {
                               return std::unexpected(SelfUpdateFailure::Refused);
                           },
                           updated_,
                           timings_};
        return seams;
    }

    std::expected<std::unique_ptr<CoreBackend>, PrepareError> prepare() {
        return CoreBackend::prepare(identity(), "C:\\client\\tolvane.exe", seams());
    }

    std::filesystem::path data_dir_;
    DiskDataDirFiles files_;
    InMemoryPayloadFiles payload_;
    TunSystemDouble tun_;
    RecordingLauncher launcher_;
    PortPicker port_picker_;
    int ports_picked_ = 0;
    std::atomic<bool> updated_{false};
    // Short enough that a failing TUN wait does not hold the suite up.
    BackendTimings timings_{std::chrono::milliseconds(10000), std::chrono::milliseconds(600),
                            std::chrono::milliseconds(600), std::chrono::milliseconds(5000)};
    std::unique_ptr<CoreBackend> backend_;
};

}  // namespace corvent::helper::testing
