#include "corvent/client/app/relaunch_shell.hpp"

namespace corvent::client::app {
namespace {

// The slot keeps the handle while this process owns the lock; the relaunch
// empties it first so the start-up's own release at the end leaves a handle
// closed here (or handed back) alone.
class SlotRelaunchShell final : public client_runtime::RelaunchShell {
public:
    explicit SlotRelaunchShell(RelaunchShellParts parts) : parts_(std::move(parts)) {}

    InstanceHandle take_instance_handle() override { return parts_.slot.take(); }
    void put_back_instance_handle(InstanceHandle handle) override {
        if (handle != nullptr) parts_.slot.store(handle);
    }
    void close_instance_handle(InstanceHandle handle) override {
        if (handle != nullptr) parts_.platform.close_mutex(handle);
    }
    void log_relaunch_stage(std::string_view stage) override {
        if (parts_.log_stage) parts_.log_stage(stage);
    }
    void request_exit() override {
        if (parts_.request_exit) parts_.request_exit();
    }
    std::optional<std::filesystem::path> running_executable() override {
        if (!parts_.running_executable) return std::nullopt;
        return parts_.running_executable();
    }

private:
    RelaunchShellParts parts_;
};

}  // namespace

std::shared_ptr<client_runtime::RelaunchShell> make_relaunch_shell(RelaunchShellParts parts) {
    return std::make_shared<SlotRelaunchShell>(std::move(parts));
}

}  // namespace corvent::client::app
