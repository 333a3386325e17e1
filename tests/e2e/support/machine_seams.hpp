#pragma once
// The connection state's seams over the test machine. Under Wine they are the
// client's own Windows seams, except that the system proxy is the test
// machine's (the same registry and process table, but a recorded settings
// notification, because Wine refuses WinINet's refresh option). Elsewhere the
// registry lives in memory and the TUN session is the scripted double; no
// connection here uses TUN. The launcher records the cores it starts.
#include <filesystem>
#include <memory>

#include "corvent/client_runtime/runtime_seams.hpp"
#include "recording_launcher.hpp"
#include "test_machine.hpp"

namespace corvent::e2e {

// `machine` must outlive every state built over these seams.
client_runtime::RuntimeSeams machine_seams(TestMachine& machine, std::shared_ptr<RecordingLauncher> launcher);

// The core folder the build made: the stand-in core as "mihomo.exe" and the
// three geodata files.
std::filesystem::path core_folder();

}  // namespace corvent::e2e
