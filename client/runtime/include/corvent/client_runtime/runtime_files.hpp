#pragma once
// The runtime work folder's own files: the staged geodata and the stored
// preferred port "proxy-port.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvent::client_runtime {

// The geodata the core needs beside its profile, in staging order.
inline constexpr std::string_view kGeodataFiles[] = {"GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"};

// Copies each geodata file from the core folder into the work folder unless a
// file of the same size is there already; a copy goes through a ".tmp"
// sibling that then replaces the target.
std::expected<void, std::string> stage_geodata(const std::filesystem::path& core_dir,
                                               const std::filesystem::path& work_dir);

inline constexpr std::uint16_t kDefaultPreferredPort = 7899;

// The stored port when the file is at most 1023 bytes, parses as {"port": n}
// and n is 1024 or higher; otherwise kDefaultPreferredPort.
std::uint16_t read_preferred_port(const std::filesystem::path& file);
// Writes {"port":n} through "proxy-port.json.tmp" and renames it over the file.
std::expected<void, std::string> write_preferred_port(const std::filesystem::path& file, std::uint16_t port);

}  // namespace corvent::client_runtime
