/*
 * Turns event kinds into text and start failures into event kinds. The snake_case word table is
 * the single source: the name form is derived from it, so the two cannot drift apart. In the other
 * direction, the prefix of an error text selects the kind to publish.
 */
#include "corvent/runtime/event_kind.hpp"

#include <array>

#include "corvent/base/ascii.hpp"

namespace corvent::runtime {

std::string_view event_kind_word(EventKind kind) {
    static constexpr std::array<std::string_view, 18> words{
        "none",
        "external_takeover",
        "external_settings_preserved",
        "proxy_apply_rolled_back",
        "proxy_settings_restored",
        "proxy_restore_required",
        "proxy_restore_failed",
        "owned_by_other_instance",
        "permission_required",
        "runtime_unavailable",
        "engine_start_failed",
        "profile_invalid",
        "operation_superseded",
        "tun_conflict",
        "tun_not_ready",
        "tun_restore_required",
        "tun_restored",
        "operation_failed",
    };
    // The enum value is the index, so the table must keep the order of EventKind. A value past the
    // end makes at() throw.
    return words.at(static_cast<std::size_t>(kind));
}

std::string event_kind_name(EventKind kind) {
    // The words are the names in snake_case.
    std::string name;
    // Starts true so the first letter is raised too: "tun_restored" becomes "TunRestored".
    bool word_start = true;
    for (const char c : event_kind_word(kind)) {
        if (c == '_') {
            word_start = true;
        } else {
            name += word_start ? ascii::to_upper(c) : c;
            word_start = false;
        }
    }
    return name;
}

FailureClass refusal_event_kind(std::string_view text) {
    if (text.starts_with("tun-conflict:")) return {false, EventKind::TunConflict};
    if (text.starts_with("tun-not-ready:")) return {false, EventKind::TunNotReady};
    if (text.starts_with("tun-recovery-required:")) return {true, EventKind::TunRestoreRequired};
    if (text.starts_with("profile-invalid:")) return {false, EventKind::ProfileInvalid};
    // Text without a known prefix, including an empty one, counts as a failed engine start.
    return {false, EventKind::EngineStartFailed};
}

}  // namespace corvent::runtime
