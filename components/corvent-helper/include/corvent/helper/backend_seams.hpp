#pragma once
// What preparing the service's back end asks of the machine, as one bundle of
// seams: the data folder's files, the payload reads, the network and
// processes of the TUN session, the process launcher, the loopback ports and
// the self-update.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "corvent/base/os_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/mihomo/process_launcher.hpp"
#include "corvent/tun/tun_session.hpp"

namespace corvent::helper {

// The few file operations of preparation, on the service's data folder.
class DataDirFiles {
public:
    virtual ~DataDirFiles() = default;
    // Whether something of that name exists (its metadata can be read).
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Deletes a file, or a folder with everything in it; errors ignored.
    virtual void remove_all(const std::filesystem::path& path) = 0;
    // Creates one folder that only LocalSystem and Administrators can use.
    virtual std::expected<void, OsError> create_private_dir(const std::filesystem::path& path) = 0;
    // Copies a file over an existing copy.
    virtual std::expected<void, OsError> copy_file(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) = 0;
};

// A free loopback port, chosen by the system; free when chosen, not reserved.
using PortPicker = std::function<std::expected<std::uint16_t, OsError>()>;
// Binds 127.0.0.1:0, reads the port and closes the socket.
std::expected<std::uint16_t, OsError> pick_loopback_port();

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_controller_secret();

// Where a self-update takes its files from and puts them.
struct SelfUpdateTarget {
    std::filesystem::path data_dir;
    std::filesystem::path client_exe;
    std::string brand;
};
// How a self-update failed, as far as the pipe cares: an input/output failure
// of the service, or a refusal of the client's files.
enum class SelfUpdateFailure { Io, Refused };
// Installs the client's copy of the service and its core payload; gives the
// serial of the installed bundle.
using SelfUpdater = std::function<std::expected<std::uint64_t, SelfUpdateFailure>(const SelfUpdateTarget&)>;

// The limits of one back end. Tests shorten them; the service uses these.
struct BackendTimings {
    std::chrono::milliseconds core_readiness{10000};
    std::chrono::milliseconds tun_ready{8000};
    std::chrono::milliseconds tun_restore{3000};
    std::chrono::milliseconds controller_request{20000};
};

struct BackendSeams {
    DataDirFiles& files;
    PayloadFiles& payload_files;
    tun::TunSystem tun;
    mihomo::ProcessLauncher& launcher;
    PortPicker pick_port;
    SelfUpdater self_update;
    // Set after a successful self-update; the stop monitor reads it.
    std::atomic<bool>& updated_flag;
    BackendTimings timings{};
};

#ifdef _WIN32
// The machine's files, with folders created under a protected access list.
DataDirFiles& system_data_dir_files();
// The machine's seams with the service's limits, the given self-update and
// the process-wide update flag the stop monitor reads.
BackendSeams system_backend_seams(SelfUpdater self_update);
#endif

}  // namespace corvent::helper
