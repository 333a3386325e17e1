/*
 * Puts the core's bundled data files into the work folder and keeps the preferred proxy port in a
 * small JSON file. Both writers go through a temporary file beside the target, so a half-written
 * copy does not stand under the final name. Staging and saving report failures as text, whereas
 * reading the port falls back to the default, so a damaged file does not stop the start.
 */
#include "corvent/client_runtime/runtime_files.hpp"

#include <system_error>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::client_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxPortFileBytes = 1023;

std::expected<void, std::string> stage_one(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        return std::unexpected("bundled Mihomo resource is missing: " + utf::path_to_utf8(source));
    }
    const auto source_size = fs::file_size(source, ec);
    if (ec) return std::unexpected("failed to inspect bundled Mihomo resources");
    std::error_code target_ec;
    // A target of equal size counts as already staged, which spares a copy at each start. Contents
    // are not compared, so a changed resource of the same length is not copied again.
    if (fs::is_regular_file(target, target_ec) && fs::file_size(target, target_ec) == source_size && !target_ec) {
        return {};
    }
    fs::path temporary = target;
    // The extension is replaced, so x.dat is copied to x.tmp in the same folder, where the rename
    // below stays within one volume.
    temporary.replace_extension("tmp");
    if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec) || ec) {
        return std::unexpected("failed to stage bundled Mihomo resources");
    }
    // The old file goes only after the full copy exists. An error from exists makes this condition
    // false and is caught by the next check.
    if (fs::exists(target, ec) && !fs::remove(target, ec)) {
        return std::unexpected("failed to replace bundled Mihomo resources");
    }
    if (ec) return std::unexpected("failed to replace bundled Mihomo resources");
    fs::rename(temporary, target, ec);
    if (ec) return std::unexpected("failed to activate bundled Mihomo resources");
    return {};
}

}  // namespace

std::expected<void, std::string> stage_geodata(const fs::path& core_dir, const fs::path& work_dir) {
    for (const auto name : kGeodataFiles) {
        // Built from char8_t so that the name is read as UTF-8, not in the system's code page.
        const fs::path file{std::u8string(name.begin(), name.end())};
        if (auto staged = stage_one(core_dir / file, work_dir / file); !staged) return staged;
    }
    return {};
}

std::uint16_t read_preferred_port(const fs::path& file) {
    auto text = files::read_file(file, kMaxPortFileBytes);
    if (!text) return kDefaultPreferredPort;
    auto value = json::parse_strict(*text);
    if (!value || !value->is_object()) return kDefaultPreferredPort;
    const json::Json* port = json::find_member(*value, "port");
    const auto number = port ? json::as_u64(*port) : std::nullopt;
    // Tested on the 64-bit number before it is narrowed: 65536 would otherwise become 0. A stored
    // 80 also gives the default.
    if (!number || *number < 1024 || *number > 65535) return kDefaultPreferredPort;
    return static_cast<std::uint16_t>(*number);
}

std::expected<void, std::string> write_preferred_port(const fs::path& file, std::uint16_t port) {
    constexpr std::string_view kNotSaved = "无法保存端口设置。";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(std::string(kNotSaved));
    json::Json stored = json::Json::object();
    stored["port"] = port;
    auto text = json::dump_compact(stored);
    if (!text) return std::unexpected(std::string(kNotSaved));
    fs::path temporary = file;
    // Appended, not replaced: proxy-port.json gives proxy-port.json.tmp.
    temporary += ".tmp";
    if (!files::replace_file(file, temporary, *text, files::TemporaryMode::CreateOrEmpty)) {
        return std::unexpected(std::string(kNotSaved));
    }
    return {};
}

}  // namespace corvent::client_runtime
