// The second back end's context and where its commands install a source.
#include "corvent/kxboard_service/kx_frame.hpp"

#include "corvent/login/source_commands.hpp"

namespace corvent::kxboard {

// The installer keeps a reference to `state` but its own share of the clock, so the clock lives as
// long as any copy of the installer does.
KxAccess KxAccess::of(login::AppState& state, panel::PanelRoute route,
                      std::shared_ptr<runtime::MonotonicClock> clock) {
    SourceInstall install = [&state, clock = std::move(clock)](std::string_view request_id, std::string_view link,
                                                               std::string_view name, bool home,
                                                               std::optional<std::string_view> replaced) {
        return login::install_subscription_source(state, request_id, link, name, home, replaced, clock);
    };
    return {panel::PanelAccess::of(state, std::move(route)), std::move(install)};
}

std::expected<panel::PanelContext, std::string> kx_context(const panel::PanelAccess& access) {
    auto context = panel::panel_context(access);
    if (!context) return std::unexpected(std::move(context.error()));
    // Only the path changes; the rest of the context stays as panel_context made it. The base ends
    // in a slash and the commands' paths, such as "user/sessions", start without one.
    context->base.set_path(std::string(kKxPath));
    return context;
}

}  // namespace corvent::kxboard
