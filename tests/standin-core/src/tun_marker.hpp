#pragma once
// Writing the TUN marker (`standin/tun_marker.hpp`) of this process.
#include <filesystem>

namespace standin {

// This process's id.
unsigned long own_process_id();

// Puts the marker with this process's id into `work_dir` in one step, so a
// reader finds no file or a whole one; a failure is logged.
void announce_tun_adapter(const std::filesystem::path& work_dir);

}  // namespace standin
