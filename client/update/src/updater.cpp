#include "corvent/client_update/updater.hpp"

#include "corvent/client_update/update_texts.hpp"
#include "corvent/update_guard/block_record.hpp"
#include "corvent/update_guard/guard_records.hpp"

namespace corvent::client_update {
namespace {

constexpr std::uintmax_t kRecordLimit = 65536;
constexpr std::string_view kInstallerPrefix = "quendara-";
constexpr std::string_view kInstallerSuffix = "-setup.exe";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool is_stale_update_file(std::string_view name, update::Version running) {
    if (ends_with(name, ".part")) return true;
    if (!name.starts_with(kInstallerPrefix) || !ends_with(name, kInstallerSuffix)) return false;
    if (name.size() < kInstallerPrefix.size() + kInstallerSuffix.size()) return false;
    const auto middle =
        name.substr(kInstallerPrefix.size(), name.size() - kInstallerPrefix.size() - kInstallerSuffix.size());
    const auto version = update::parse_version(middle);
    return version && !(*version > running);
}

Updater::Updater(UpdaterSetup setup) : setup_(std::move(setup)), updates_dir_(setup_.data_dir / "updates") {}

Updater::~Updater() {
    health_.request_stop();
    if (health_.joinable()) health_.join();
}

std::expected<std::shared_ptr<Updater>, std::string> Updater::create(UpdaterSetup setup) {
    const auto running = update::parse_version(setup.running_version);
    if (!setup.client || !running) return std::unexpected(std::string(texts::kInitFailed));
    std::shared_ptr<Updater> updater(new Updater(std::move(setup)));
    updater->running_ = *running;
    updater->start_up();
    return updater;
}

void Updater::start_up() {
    auto& files = setup_.files;
    using update_guard::kPendingFile;
    if (!files.inspect(updates_dir_ / kPendingFile))
        (void)files.remove_tree(updates_dir_ / update_guard::kRollbackFolder);
    if (const auto pending = files.read_file(updates_dir_ / kPendingFile, kRecordLimit)) {
        const auto mark = update_guard::parse_version_mark(*pending);
        if (mark && mark->version == setup_.running_version) {
            health_ = std::jthread([this, version = mark->version](std::stop_token stop) {
                update_guard::post_update_health_thread(updates_dir_, version, setup_.files, setup_.clock, stop,
                                                        setup_.health_limits);
            });
        }
    }
    if (const auto entries = files.list(updates_dir_)) {
        for (const auto& entry : *entries) {
            if (is_stale_update_file(entry.name, running_)) (void)files.remove_file(updates_dir_ / entry.name);
        }
    }
    if (const auto text = files.read_file(updates_dir_ / update_guard::kRolledBackFile, kRecordLimit)) {
        (void)files.remove_file(updates_dir_ / update_guard::kRolledBackFile);
        if (const auto notice = update_guard::parse_rollback_notice(*text)) {
            const auto blocked =
                update_guard::blocked_update_version(files, updates_dir_, setup_.wall.unix_seconds());
            notice_ = texts::rollback_notice_text(notice->failed_version, notice->restored_version,
                                                  blocked && *blocked == notice->failed_version);
        }
    }
    bool enabled = true;
    if (const auto text = files.read_file(updates_dir_ / kAutoInstallFile, kRecordLimit)) {
        const auto document = json::parse_strict(*text);
        if (document && document->is_object()) {
            const auto* value = json::find_member(*document, "enabled");
            if (value && value->is_boolean()) enabled = value->get<bool>();
        }
    }
    auto_install_ = enabled;
}

UpdateStatus Updater::status() const {
    std::lock_guard lock(phase_mutex_);
    return UpdateStatus{setup_.running_version, auto_install_, blocked_, notice_, phase_};
}

void Updater::emit_status() {
    const auto text = json::dump_compact(status().to_json());
    if (text) setup_.shell.emit("update-phase", *text);
}

void Updater::set_phase(UpdatePhase phase) {
    {
        std::lock_guard lock(phase_mutex_);
        phase_ = std::move(phase);
    }
    emit_status();
}

void Updater::fail(std::string message) { set_phase(phase::Failed{std::move(message)}); }

std::optional<std::filesystem::path> Updater::ready_installer() const {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(ready_mutex_);
        if (ready_) path = ready_->path;
    }
    if (!path) return std::nullopt;
    const auto type = setup_.files.inspect(*path);
    if (!type || *type != update_guard::GuardEntryType::File) return std::nullopt;
    return path;
}

json::Json Updater::update_check() {
    check_for_update(true);
    return status().to_json();
}

std::expected<json::Json, std::string> Updater::update_set_auto_install(bool enabled) {
    auto& ops = setup_.write_ops;
    const auto refused = std::unexpected(std::string(texts::kSettingNotSaved));
    if (!ops.create_directories(updates_dir_)) return refused;
    const auto temporary = updates_dir_ / (std::string(kAutoInstallFile) + ".tmp");
    auto file = ops.create_or_empty(temporary);
    if (!file) return refused;
    const std::string_view bytes = enabled ? R"({"enabled":true})" : R"({"enabled":false})";
    const bool written = (*file)->write_all(bytes) && (*file)->flush();
    (*file)->close();
    if (!written) return refused;
    if (!ops.replace(temporary, updates_dir_ / kAutoInstallFile)) return refused;
    auto_install_ = enabled;
    emit_status();
    return status().to_json();
}

}  // namespace corvent::client_update

namespace corvent::client_update {

std::expected<void, std::string> Updater::update_install(UpdateConnection& connection) {
    return install_update(connection);
}

}  // namespace corvent::client_update
