#pragma once
// What a core process starts: built once and kept for the life of its
// CoreProcess.
#include <filesystem>
#include <vector>

#include "corvent/mihomo/process_launcher.hpp"

namespace corvent::mihomo {

struct CoreLaunchSpec {
    // The core executable and its home folder ("-d"), created when missing;
    // the profile and the log live in it.
    CoreLaunchSpec(std::filesystem::path executable, std::filesystem::path work_dir)
        : executable(std::move(executable)),
          work_dir(std::move(work_dir)),
          profile_path(this->work_dir / "config.yaml"),
          log_path(this->work_dir / "runtime.log") {}

    std::filesystem::path executable;
    std::filesystem::path work_dir;
    std::filesystem::path profile_path;
    std::filesystem::path log_path;
    // Added to the core's environment, in order; empty: the core inherits the
    // caller's environment unchanged.
    std::vector<EnvironmentEntry> environment;
};

}  // namespace corvent::mihomo
