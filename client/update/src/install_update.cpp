#include <cerrno>

#include "corvent/base/crypto.hpp"
#include "corvent/client_update/update_texts.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/update_guard/copy_tree.hpp"
#include "corvent/update_guard/guard_records.hpp"

namespace corvent::client_update {
using crypto::Sha256Stream;
using crypto::to_hex;
namespace {

using update_guard::GuardFileError;

std::string failure_text(const OsError& error, std::string_view fallback) {
#ifdef _WIN32
    const bool permission_denied = false;  // code 5 is in the table already
#else
    const bool permission_denied = error.code == EACCES || error.code == EPERM;
#endif
    return texts::io_error_text(error.code, permission_denied, fallback);
}

GuardFileError plain_failure(std::string call) {
    return GuardFileError{false, OsError{0, "invalid installation paths", std::move(call)}};
}

// "quendara-1.0.26-setup.exe" gives "1.0.26": the stem must end "-setup" and
// the version is what follows the last "-" before it.
std::optional<std::string> version_of_installer(const std::filesystem::path& installer) {
    const auto stem = installer.stem().u8string();
    const std::string text(stem.begin(), stem.end());
    constexpr std::string_view kEnding = "-setup";
    if (text.size() <= kEnding.size() || !text.ends_with(kEnding)) return std::nullopt;
    const auto rest = text.substr(0, text.size() - kEnding.size());
    const auto dash = rest.rfind('-');
    const auto version = dash == std::string::npos ? rest : rest.substr(dash + 1);
    if (version.empty()) return std::nullopt;
    return version;
}

std::string utf8_of(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::expected<void, GuardFileError> Updater::prepare_update_guard(const std::string& from_version,
                                                                  const std::filesystem::path& installer) {
    auto& files = setup_.files;
    const auto& exe = setup_.executable;
    const auto exe_name = utf8_of(exe.filename());
    if (!exe.is_absolute() || exe_name.empty()) return std::unexpected(plain_failure("locate the running client"));
    const auto install_dir = exe.parent_path();
    const auto to_version = version_of_installer(installer);
    if (!to_version) return std::unexpected(plain_failure("read the installer's version"));
    const auto rollback = updates_dir_ / update_guard::kRollbackFolder;
    (void)files.remove_tree(rollback);
    const auto backup = rollback / update_guard::kBackupAppFolder;
    if (auto copied = update_guard::copy_dir_recursive(files, install_dir, backup); !copied) return copied;
    const auto guard_exe = rollback / update_guard::kGuardExeFile;
    if (auto copied = files.copy_file(exe, guard_exe); !copied) return copied;
    const update_guard::GuardConfig config{install_dir, backup,      exe_name,    *to_version,
                                           from_version, updates_dir_, setup_.pid};
    const auto config_path = rollback / update_guard::kGuardConfigFile;
    if (auto written = files.write_file(config_path, update_guard::format_guard_config(config)); !written)
        return written;
    const auto mark = update_guard::format_version_mark(update_guard::VersionMark{*to_version});
    if (auto written = files.write_file(updates_dir_ / update_guard::kPendingFile, mark); !written) return written;
    (void)files.remove_file(updates_dir_ / update_guard::kHealthyFile);
    auto guard = setup_.launch.start_detached(guard_exe, {"--update-guard", utf8_of(config_path)});
    if (!guard) return std::unexpected(GuardFileError{false, guard.error()});
    guard_ = std::move(*guard);
    return {};
}

std::expected<void, std::string> Updater::verify_pinned(const ReadyInstaller& ready, PinnedFile& file) {
    Sha256Stream hash;
    std::vector<std::uint8_t> piece(262144);
    std::uint64_t total = 0;
    for (;;) {
        const auto got = file.read(piece);
        if (!got) return std::unexpected(failure_text(got.error(), texts::kInstallerCheckFailed));
        if (*got == 0) break;
        total += *got;
        if (total > ready.size) break;
        hash.update(std::span<const std::uint8_t>(piece.data(), *got));
    }
    auto digest = to_hex(hash.finish());
    std::string expected = ready.sha256;
    for (auto& c : expected) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (total != ready.size || digest != expected) return std::unexpected(std::string(texts::kInstallerCheckFailed));
    return {};
}

std::expected<void, std::string> Updater::install_update(UpdateConnection& connection) {
    const auto path = ready_installer();
    std::optional<ReadyInstaller> ready;
    {
        std::lock_guard lock(ready_mutex_);
        ready = ready_;
    }
    if (!path || !ready || ready->path != *path) return std::unexpected(std::string(texts::kNotReady));
    set_phase(phase::Installing{});
    // Held from its check until the installer runs, so the checked bytes are the ones that run.
    auto pinned = setup_.launch.pin(*path);
    if (!pinned) {
        auto text = failure_text(pinned.error(), texts::kInstallerNotStarted);
        fail(text);
        return std::unexpected(text);
    }
    if (auto verified = verify_pinned(*ready, **pinned); !verified) {
        pinned->reset();
        if (verified.error() == texts::kInstallerCheckFailed) {
            (void)setup_.files.remove_file(*path);
            std::lock_guard lock(ready_mutex_);
            ready_.reset();
        }
        fail(verified.error());
        return std::unexpected(verified.error());
    }
    if (!connection.shutdown()) {
        fail(std::string(texts::kNotDisconnected));
        return std::unexpected(std::string(texts::kNotDisconnected));
    }
    const auto from_version = status().current_version;
    if (auto prepared = prepare_update_guard(from_version, *path); !prepared) {
        auto text = failure_text(prepared.error().os, texts::kBackupFailed);
        fail(text);
        return std::unexpected(text);
    }
    auto installer = setup_.launch.start_detached(*path, {"/S", "/UPDATE", "/R"});
    if (!installer) {
        // Without an installer the guard would end this client later and
        // block a version that never ran: stop it and drop the marker.
        if (guard_) (void)guard_->terminate();
        guard_.reset();
        (void)setup_.files.remove_file(updates_dir_ / update_guard::kPendingFile);
        auto text = failure_text(installer.error(), texts::kInstallerNotStarted);
        fail(text);
        return std::unexpected(text);
    }
    installer->reset();
    guard_.reset();
    pinned->reset();
    connection.authorise_exit();
    setup_.clock.sleep_until(setup_.clock.now() + kExitDelay);
    setup_.shell.exit_application();
    return {};
}

}  // namespace corvent::client_update
