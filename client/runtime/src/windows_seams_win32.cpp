// The real machine behind the connection state's seams.
#include <memory>

#include "corvent/client_runtime/elevation.hpp"
#include "corvent/client_runtime/helper_pipe_link.hpp"
#include "corvent/client_runtime/runtime_seams.hpp"
#include "corvent/tun/tun_session.hpp"
#include "corvent/winproxy/current_user_system_proxy.hpp"

namespace corvent::client_runtime {
namespace {

// Adapts a TunSession to the TunOperations interface. Each object owns one session bound to its
// journal path, and the calls pass straight through with the session's own results.
class TunSessionOperations final : public TunOperations {
public:
    explicit TunSessionOperations(const std::filesystem::path& journal)
        : session_(journal, tun::windows_tun_system(), tun::TunTimeouts{}) {}

    Result reconcile() override { return session_.reconcile(); }
    Result prepare() override { return session_.prepare(); }
    Result preflight() override { return session_.preflight(); }
    Result verify() override { return session_.verify(); }
    Result restore() override { return session_.restore(); }

private:
    tun::TunSession session_;
};

}  // namespace

// Nothing is opened here: a session is built when the returned factory is called, a new one per
// call.
TunOperationsFactory windows_tun_operations() {
    return [](const std::filesystem::path& journal) -> std::shared_ptr<TunOperations> {
        return std::make_shared<TunSessionOperations>(journal);
    };
}

RuntimeSeams windows_runtime_seams() {
    auto current_user = std::make_shared<winproxy::CurrentUserSystemProxy>();
    RuntimeSeams seams;
    // The pointer aims at the proxy inside current_user but shares ownership of the whole object,
    // so the proxy stays valid after the local pointer is gone.
    seams.system_proxy = std::shared_ptr<winproxy::SystemProxy>(current_user, &current_user->proxy());
    seams.tun = windows_tun_operations();
    seams.is_process_elevated = [] { return is_process_elevated(); };
    // The empty owner makes this a non-owning pointer: releasing it deletes nothing, and the
    // launcher behind the reference has to outlive the seams.
    seams.launcher = std::shared_ptr<process::ProcessLauncher>(std::shared_ptr<void>(),
                                                               &process::system_process_launcher());
    seams.clock = runtime::steady_clock_source();
    // Without a usable identity (no program data folder) the client runs
    // without the helper service.
    if (auto link = system_helper_link(kHelperBrand)) seams.helper = std::move(*link);
    return seams;
}

}  // namespace corvent::client_runtime
