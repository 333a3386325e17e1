#pragma once
// The update phase and the status record the page receives.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "corvent/base/json.hpp"

namespace corvent::client_update {

namespace phase {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
    std::string version;
    std::string notes;
    bool forced = false;
    std::uint64_t size = 0;
};
struct Downloading {
    std::string version;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct Ready {
    std::string version;
    std::string notes;
    bool forced = false;
};
struct Installing {};
struct Failed {
    std::string message;
};
}  // namespace phase

using UpdatePhase = std::variant<phase::Idle, phase::Checking, phase::UpToDate, phase::Available,
                                 phase::Downloading, phase::Ready, phase::Installing, phase::Failed>;

std::string_view phase_name(const UpdatePhase& phase);

struct UpdateStatus {
    std::string current_version;
    bool auto_install = true;
    bool blocked = false;
    std::optional<std::string> notice;
    UpdatePhase phase;

    // "currentVersion", "autoInstall", "blocked" (only when true), "notice"
    // (only when set), then "phase" and the phase's fields.
    json::Json to_json() const;
};

}  // namespace corvent::client_update
