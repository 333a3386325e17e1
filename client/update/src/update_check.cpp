#include "corvent/client_update/update_texts.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/update/installer_download.hpp"
#include "corvent/update_guard/block_record.hpp"

namespace corvent::client_update {
namespace {

// Clears the checking flag however the check ends.
struct CheckingFlag {
    std::atomic<bool>& flag;
    ~CheckingFlag() { flag = false; }
};

}  // namespace

void Updater::download(const update::AcceptedRelease& release) {
    const auto version = update::format_version(release.version);
    const update::InstallerDownload download{
        *setup_.client,
        setup_.write_ops,
        updates_dir_,
        setup_.download_host,
        [this] { return setup_.clock.now(); },
        [this, &version](std::uint64_t done, std::uint64_t total) {
            set_phase(phase::Downloading{version, done, total});
        }};
    const auto installer = update::download_installer(download, release);
    if (!installer) {
        installer_cached_ = false;
        fail(texts::download_failure_text(installer.error()));
        return;
    }
    installer_cached_ = installer->cached;
    {
        std::lock_guard lock(ready_mutex_);
        ready_ = ReadyInstaller{installer->path, release.release.package.sha256, release.release.package.size};
    }
    set_phase(phase::Ready{version, release.release.notes, release.forced});
}

void Updater::check_for_update(bool manual) {
    if (checking_.exchange(true)) return;
    const CheckingFlag clear{checking_};
    // One reading of the calendar for every time rule of this check.
    const auto now = setup_.wall.unix_seconds();
    set_phase(phase::Checking{});
    const update::ReleaseCheck check{setup_.keys, setup_.download_host, running_};
    const auto fetched = update::fetch_release(*setup_.client, check);
    if (!fetched) {
        fail(std::string(texts::check_failure_text(fetched.error())));
        return;
    }
    const auto blocked_version = update_guard::blocked_update_version(setup_.files, updates_dir_, now);
    auto [release, blocked] = update::apply_update_block(*fetched, blocked_version, manual);
    blocked_ = blocked;
    if (!release) {
        {
            std::lock_guard lock(ready_mutex_);
            ready_.reset();
        }
        set_phase(phase::UpToDate{});
        return;
    }
    set_phase(phase::Available{update::format_version(release->version), release->release.notes, release->forced,
                               release->release.package.size});
    download(*release);
}

void Updater::update_task(UpdateConnection& connection, std::stop_token stop) {
    auto& clock = setup_.clock;
    if (!clock.wait_until(clock.now() + kFirstCheckDelay, stop)) return;
    bool first_pass = true;
    while (!stop.stop_requested()) {
        check_for_update(false);
        if (first_pass) {
            first_pass = false;
            const bool ready = std::holds_alternative<phase::Ready>(status().phase);
            if (connection.disconnected() && ready && installer_cached_ && auto_install_ && !blocked_)
                (void)install_update(connection);
        }
        if (std::holds_alternative<phase::Failed>(status().phase)) set_phase(phase::Idle{});
        if (!clock.wait_until(clock.now() + kCheckInterval, stop)) return;
    }
}

}  // namespace corvent::client_update
