/*
 * Reports this process's id and writes it into a marker file, by filling a temporary file and
 * putting it in the marker's place.
 */
#include "tun_marker.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "corvent/base/durable_file.hpp"
#include "log.hpp"
#include "standin/tun_marker.hpp"

namespace standin {

unsigned long own_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void announce_tun_adapter(const std::filesystem::path& work_dir) {
    const auto marker = work_dir / std::filesystem::path(std::string(kTunMarkerFile));
    // The temporary is the marker's own path plus ".tmp", so both lie in the same directory.
    auto temporary = marker;
    temporary += ".tmp";
    const auto written = corvent::files::replace_file(marker, temporary, std::to_string(own_process_id()),
                                                      corvent::files::TemporaryMode::CreateOrEmpty);
    // A failure is not passed on: the caller gets no result and carries on without a marker.
    if (!written) {
        Log::error("writing the TUN marker failed: " + written.error().error.display());
        return;
    }
    Log::info("tun.enable is set: announced a simulated adapter in " + std::string(kTunMarkerFile));
}

}  // namespace standin
