#include "corvent/login/session_disconnect.hpp"

#include "corvent/base/ascii.hpp"

namespace corvent::login {

std::expected<void, runtime::EventKind> RuntimeSessionDisconnect::disconnect() {
    auto stopped = runtime_.disconnect();
    if (!stopped) return std::unexpected(stopped.error().code);
    return {};
}

std::string capitalised_event_kind(runtime::EventKind kind) {
    std::string out;
    bool part_begins = true;
    for (const char c : runtime::event_kind_word(kind)) {
        if (c == '_') {
            part_begins = true;
            continue;
        }
        out.push_back(part_begins ? ascii::to_upper(c) : c);
        part_begins = false;
    }
    return out;
}

std::string logout_blocked_text(runtime::EventKind kind) {
    return "logout_blocked_by_runtime: " + capitalised_event_kind(kind);
}

}  // namespace corvent::login
