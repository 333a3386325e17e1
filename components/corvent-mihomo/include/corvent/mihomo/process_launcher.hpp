#pragma once
// The process seam the core runs over: the base library's launcher, named in
// this namespace because the core's interfaces take its types. Its errors
// become CoreError values where the core reports them.
#include "corvent/base/process_launcher.hpp"

namespace corvent::mihomo {

using process::ChildProcess;
using process::EnvironmentEntry;
using process::ExitStatus;
using process::OutputMode;
using process::ProcessLauncher;
using process::ProcessStart;
using process::system_process_launcher;

}  // namespace corvent::mihomo
