#pragma once
// Doubles for preparing the service's back end off Windows: the data folder's
// files through std::filesystem (the private folder stands for the one the
// service creates under an access list), and a TUN system whose network is
// whatever the test says it is.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvent/helper/backend_seams.hpp"

namespace corvent::helper::testing {

class DiskDataDirFiles final : public DataDirFiles {
public:
    bool exists(const std::filesystem::path& path) override;
    void remove_all(const std::filesystem::path& path) override;
    std::expected<void, OsError> create_private_dir(const std::filesystem::path& path) override;
    std::expected<void, OsError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;

    // Copies to a file of this name fail.
    void fail_copies_named(std::string name) { failing_copy_ = std::move(name); }
    std::vector<std::filesystem::path> private_dirs() const { return private_dirs_; }

private:
    std::optional<std::string> failing_copy_;
    std::vector<std::filesystem::path> private_dirs_;
};

// The network as the test scripts it: an empty one unless told otherwise.
class ScriptedNetwork final : public tun::NetworkObserver {
public:
    using Source = std::function<tun::NetworkSnapshot()>;
    void set_source(Source source);
    std::expected<tun::NetworkSnapshot, std::string> capture() override;

private:
    std::mutex mutex_;
    Source source_;
};

// Only this process runs, and it has always run.
class OwnProcessOnly final : public tun::ProcessInspector {
public:
    static constexpr std::uint32_t kOwnPid = 4242;
    static constexpr std::uint64_t kOwnCreation = 133000000000000000ULL;
    std::uint32_t current_process_id() override { return kOwnPid; }
    std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) override;
};

class NoAdapterRemoval final : public tun::AdapterRemover {
public:
    std::size_t remove_adapter_device(std::span<const tun::AdapterState>) override { return 0; }
};

// The TUN session's system over the doubles above, the real clocks and the
// real journal files.
struct TunSystemDouble {
    ScriptedNetwork network;
    OwnProcessOnly processes;
    NoAdapterRemoval adapters;
    tun::TunSystem system();
};

// The snapshot of a TUN adapter that is up, has an address and holds the
// default route.
tun::NetworkSnapshot tun_adapter_up();

}  // namespace corvent::helper::testing
