#pragma once
// Why the service's back end could not be prepared.
#include <optional>
#include <string>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

struct PrepareError {
    enum class Kind {
        PayloadUnverified,   // the core payload does not match its manifest
        RunDir,              // the run folder could not be created (os)
        Geodata,             // a geodata file could not be copied (name, os)
        Port,                // no free loopback port (os)
        ControllerSettings,  // the controller client could not be built
    };
    Kind kind;
    std::string name;
    std::optional<OsError> os;

    static PrepareError payload_unverified() { return {Kind::PayloadUnverified, {}, std::nullopt}; }
    static PrepareError run_dir(OsError os) { return {Kind::RunDir, {}, std::move(os)}; }
    static PrepareError geodata(std::string name, OsError os) { return {Kind::Geodata, std::move(name), std::move(os)}; }
    static PrepareError port(OsError os) { return {Kind::Port, {}, std::move(os)}; }
    static PrepareError controller_settings() { return {Kind::ControllerSettings, {}, std::nullopt}; }

    // e.g. "installed core payload failed verification", "invalid controller
    // settings", or the operating system's error with what was being done.
    std::string display() const;
};

}  // namespace corvent::helper
