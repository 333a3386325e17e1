#pragma once
// The headless acceptance test of the local-proxy path: an isolated runtime
// connects a profile file, the exit-address probe runs through its mixed
// port, the core is stopped and the port checked dead; a sanitised report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/probe_table.hpp"
#include "corvent/client_runtime/runtime_seams.hpp"

namespace corvent::isolated_probe {

inline constexpr std::uint64_t kProfileSizeLimit = 4194304;
inline constexpr std::string_view kCannotReadProfile = "cannot read committed profile";
inline constexpr std::string_view kProfileTooLarge = "profile exceeds validation size limit";
inline constexpr std::string_view kProbeNotReady = "core or node selection did not become ready";
inline constexpr std::string_view kProfileName = "Isolated acceptance";
inline constexpr std::string_view kBoundary =
    "Does not prove host-wide WinINet routing or independence from the existing Clash TUN underlay.";

struct NodePath {
    std::string group;
    std::string node;
};

struct IsolatedProbeRequest {
    std::filesystem::path core_dir;  // holds "mihomo.exe" and the geodata
    std::filesystem::path work_dir;  // made for this run; removed when it ends
    std::filesystem::path profile_file;
    std::optional<NodePath> selected;  // applied after the connect
    std::optional<NodePath> saved;     // stored before the connect, expected to be rescued
};

// The report (keys in byte order), or the text of a failed setup. The work
// folder is removed however the probe ends, after its core was stopped.
std::expected<json::Json, std::string> run_isolated_probe(const IsolatedProbeRequest& request,
                                                          client_runtime::RuntimeSeams seams,
                                                          const client_runtime::ProbeTable& table);

// What the probe needs of the machine: the process launcher, the steady
// clock and the elevation query; no system proxy, TUN or helper.
client_runtime::RuntimeSeams isolated_probe_seams();

}  // namespace corvent::isolated_probe
