/*
 * Pins how failures are classified and worded, mostly as tables of input and expected result.
 * Lower-level errors are first turned into ProxyFailure or TunFailure, which RuntimeError then
 * wraps. From there each error gives a display text, a debug form for the log, and a FailureClass
 * that pairs "recovery is needed" with the published event kind. Core refusals arrive as plain
 * text and are classified by prefix alone, so changing such a prefix changes the class. The last
 * test covers reading the port from an endpoint text.
 */
#include "corvent/runtime/runtime_error.hpp"

#include <gtest/gtest.h>

#include "corvent/runtime/endpoint_port.hpp"

namespace corvent::runtime {
namespace runtime_error_test_cases {
namespace {

// The list index is cast straight to the enum, so an enumerator inserted or moved shifts the words
// after it. Index 5, for example, has to be ProxyRestoreRequired. A kind appended after the
// eighteen listed here is not noticed by the loop and needs its own entry.
TEST(EventKindTest, WireWordsInDeclarationOrder) {
    const std::vector<std::string_view> expected{
        "none", "external_takeover", "external_settings_preserved", "proxy_apply_rolled_back",
        "proxy_settings_restored", "proxy_restore_required", "proxy_restore_failed", "owned_by_other_instance",
        "permission_required", "runtime_unavailable", "engine_start_failed", "profile_invalid",
        "operation_superseded", "tun_conflict", "tun_not_ready", "tun_restore_required", "tun_restored",
        "operation_failed"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(event_kind_word(static_cast<EventKind>(i)), expected[i]) << i;
    }
}

struct RefusalCase {
    std::string text;
    FailureClass expected;
};

// The colon belongs to the prefix: "tun-recovery-required: journal kept" demands recovery, while
// the same text without the colon falls back to EngineStartFailed and demands none. Upper case and
// a leading blank miss as well. An empty text, or one shorter than a prefix such as "tun", must be
// handled without reading past its end.
TEST(RefusalEventKindTest, MatchesPrefixesByteForByte) {
    const std::vector<RefusalCase> cases{
        {"tun-conflict: adapter owned elsewhere", {false, EventKind::TunConflict}},
        {"tun-not-ready:", {false, EventKind::TunNotReady}},
        {"tun-recovery-required: journal kept", {true, EventKind::TunRestoreRequired}},
        {"profile-invalid: dns", {false, EventKind::ProfileInvalid}},
        {"tun-recovery-required journal kept", {false, EventKind::EngineStartFailed}},
        {"TUN-RECOVERY-REQUIRED: journal kept", {false, EventKind::EngineStartFailed}},
        {" tun-conflict: leading blank", {false, EventKind::EngineStartFailed}},
        {"tun", {false, EventKind::EngineStartFailed}},
        {"", {false, EventKind::EngineStartFailed}},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_event_kind(c.text), c.expected) << c.text;
}

TEST(RuntimeErrorTest, DisplayTexts) {
    // One failure goes through all four TUN wrappers, so the expected texts differ in their
    // leading words alone. The failure's kind and recovery flag do not appear in the display text.
    const TunFailure tun{TunFailureKind::NotReady, "适配器未就绪", false};
    const ProxyFailure proxy("backend: denied", EndpointStatus::Unknown);
    const std::vector<std::pair<RuntimeError, std::string>> cases{
        {RuntimeError::superseded(4, 5), "request generation 4 was superseded by 5"},
        {RuntimeError::tun_preflight(tun), "TUN preflight failed: 适配器未就绪"},
        {RuntimeError::tun_not_ready(tun), "TUN failed to become ready: 适配器未就绪"},
        {RuntimeError::tun_restore(tun), "TUN restoration failed: 适配器未就绪"},
        {RuntimeError::tun_health(tun), "TUN health check failed: 适配器未就绪"},
        {RuntimeError::core_start("x"), "Mihomo failed to become ready: x"},
        {RuntimeError::node_preflight("x"), "selected node preflight failed: x"},
        {RuntimeError::proxy_apply(proxy), "system proxy apply failed: backend: denied"},
        {RuntimeError::proxy_restore(proxy), "system proxy restoration failed: backend: denied"},
        {RuntimeError::core_stop("x"), "owned Mihomo process could not be stopped: x"},
        {RuntimeError::recovery_required("x"), "recovery is required before a new connection can start: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// The form "helper.log" records: variant and field names, texts quoted so
// that one log line holds each whole.
TEST(RuntimeErrorTest, DebugForms) {
    const TunFailure conflict{TunFailureKind::Conflict, "adapter \"wg0\" owns the route", true};
    // No event kind is given here; the constructor derives ProxyApplyRolledBack from Inactive, and
    // the debug form prints that derived value.
    const ProxyFailure rolled_back("backend: denied", EndpointStatus::Inactive);
    const std::vector<std::pair<RuntimeError, std::string>> cases{
        {RuntimeError::superseded(4, 5), "Superseded { requested: 4, current: 5 }"},
        {RuntimeError::tun_preflight(conflict),
         R"x(TunPreflight(TunFailure { kind: Conflict, message: "adapter \"wg0\" owns the route", )x"
         R"x(requires_recovery: true }))x"},
        {RuntimeError::tun_not_ready({TunFailureKind::NotReady, "适配器未就绪", false}),
         R"x(TunNotReady(TunFailure { kind: NotReady, message: "适配器未就绪", requires_recovery: false }))x"},
        {RuntimeError::tun_restore({TunFailureKind::RestoreRequired, "journal kept", true}),
         R"x(TunRestore(TunFailure { kind: RestoreRequired, message: "journal kept", requires_recovery: true }))x"},
        {RuntimeError::tun_health({TunFailureKind::PermissionRequired, "", false}),
         R"x(TunHealth(TunFailure { kind: PermissionRequired, message: "", requires_recovery: false }))x"},
        {RuntimeError::tun_not_ready({TunFailureKind::Observation, "x", false}),
         R"x(TunNotReady(TunFailure { kind: Observation, message: "x", requires_recovery: false }))x"},
        {RuntimeError::core_start("Mihomo exited during startup with code Some(1)"),
         R"x(CoreStart("Mihomo exited during startup with code Some(1)"))x"},
        {RuntimeError::node_preflight("line one\nline two\ttab"), R"x(NodePreflight("line one\nline two\ttab"))x"},
        {RuntimeError::proxy_apply(rolled_back),
         R"x(ProxyApply(ProxyFailure { message: "backend: denied", endpoint_status: Inactive, )x"
         R"x(event_kind: ProxyApplyRolledBack }))x"},
        {RuntimeError::proxy_restore({"m", EndpointStatus::Active, EventKind::OwnedByOtherInstance}),
         R"x(ProxyRestore(ProxyFailure { message: "m", endpoint_status: Active, event_kind: OwnedByOtherInstance }))x"},
        {RuntimeError::proxy_restore({"m", EndpointStatus::Unknown, EventKind::ProxyRestoreRequired}),
         R"x(ProxyRestore(ProxyFailure { message: "m", endpoint_status: Unknown, )x"
         R"x(event_kind: ProxyRestoreRequired }))x"},
        {RuntimeError::core_stop(R"x(C:\core\mihomo.exe: denied)x"), R"x(CoreStop("C:\\core\\mihomo.exe: denied"))x"},
        {RuntimeError::recovery_required("\x1b[2Jcleared\r"), R"x(RecoveryRequired("\u{1b}[2Jcleared\r"))x"},
    };
    for (const auto& [error, form] : cases) EXPECT_EQ(error.debug_form(), form);
}

// The recovery flag has several sources. TUN errors hand on the flag of their failure, so NotReady
// with true still asks for recovery. Proxy errors derive it from the endpoint status:
// ExternalSettingsPreserved gives false with Inactive but true with Unknown, while the event kind
// stays the same. A core_start text goes through the prefix rule, and core_stop and
// recovery_required ask for recovery whatever their text. An Observation failure has no event kind
// of its own and is reported as TunNotReady.
TEST(RuntimeErrorTest, EventKindMapping) {
    const auto tun = [](TunFailureKind kind, bool recovery) { return TunFailure{kind, "m", recovery}; };
    const std::vector<std::pair<RuntimeError, FailureClass>> cases{
        {RuntimeError::superseded(1, 2), {false, EventKind::OperationSuperseded}},
        {RuntimeError::tun_preflight(tun(TunFailureKind::Conflict, false)), {false, EventKind::TunConflict}},
        {RuntimeError::tun_not_ready(tun(TunFailureKind::Observation, false)), {false, EventKind::TunNotReady}},
        {RuntimeError::tun_not_ready(tun(TunFailureKind::PermissionRequired, false)),
         {false, EventKind::PermissionRequired}},
        {RuntimeError::tun_restore(tun(TunFailureKind::RestoreRequired, true)),
         {true, EventKind::TunRestoreRequired}},
        {RuntimeError::tun_health(tun(TunFailureKind::NotReady, true)), {true, EventKind::TunNotReady}},
        {RuntimeError::core_start("tun-recovery-required: x"), {true, EventKind::TunRestoreRequired}},
        {RuntimeError::core_start("tun-recovery-required x"), {false, EventKind::EngineStartFailed}},
        {RuntimeError::core_start("Mihomo executable is missing"), {false, EventKind::EngineStartFailed}},
        {RuntimeError::node_preflight("x"), {false, EventKind::OperationFailed}},
        {RuntimeError::proxy_apply({"m", EndpointStatus::Inactive, EventKind::ExternalSettingsPreserved}),
         {false, EventKind::ExternalSettingsPreserved}},
        {RuntimeError::proxy_apply({"m", EndpointStatus::Unknown, EventKind::ExternalSettingsPreserved}),
         {true, EventKind::ExternalSettingsPreserved}},
        {RuntimeError::proxy_restore({"m", EndpointStatus::Active, EventKind::ProxyRestoreRequired}),
         {true, EventKind::ProxyRestoreRequired}},
        {RuntimeError::core_stop("x"), {true, EventKind::ProxyRestoreRequired}},
        {RuntimeError::recovery_required("x"), {true, EventKind::ProxyRestoreRequired}},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(error.event_kind(), expected) << error.display();
}

// With two arguments the kind follows from the status. Unknown is treated like Active: as long as
// it is not established that our endpoint is out of the settings, a restore is still required.
TEST(ProxyFailureTest, StatusDecidesKind) {
    EXPECT_EQ(ProxyFailure("m", EndpointStatus::Inactive).event_kind, EventKind::ProxyApplyRolledBack);
    EXPECT_EQ(ProxyFailure("m", EndpointStatus::Active).event_kind, EventKind::ProxyRestoreRequired);
    EXPECT_EQ(ProxyFailure("m", EndpointStatus::Unknown).event_kind, EventKind::ProxyRestoreRequired);
}

TEST(ProxyFailureTest, FromSystemProxyError) {
    using winproxy::BackendError;
    using winproxy::SystemProxyError;
    // The two backend errors name different operations, so a message that mixed up the apply and
    // the rollback could be told apart.
    const BackendError apply{"write ProxyServer", "denied"};
    const BackendError rollback{"restore ProxyEnable", "denied"};
    // Inactive is reported for the two outcomes that leave our endpoint out of the settings, a
    // completed rollback and preserved external settings. The other three leave it open what is in
    // effect, hence Unknown. Both Inactive rows also need their own event kind, since the status
    // by itself would give ProxyApplyRolledBack for each.
    const std::vector<std::tuple<SystemProxyError, EndpointStatus, EventKind>> cases{
        {SystemProxyError::owned_by_other_instance(42), EndpointStatus::Unknown, EventKind::OwnedByOtherInstance},
        {SystemProxyError::backend(apply), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired},
        {SystemProxyError::rolled_back(apply), EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack},
        {SystemProxyError::external_preserved(apply), EndpointStatus::Inactive,
         EventKind::ExternalSettingsPreserved},
        {SystemProxyError::rollback_failed(apply, rollback), EndpointStatus::Unknown,
         EventKind::ProxyRestoreRequired},
    };
    for (const auto& [error, status, kind] : cases) {
        const auto failure = ProxyFailure::from_system_proxy_error(error);
        EXPECT_EQ(failure.message, error.display());
        EXPECT_EQ(failure.endpoint_status, status) << error.display();
        EXPECT_EQ(failure.event_kind, kind) << error.display();
    }
    // The loop compares the message with display() itself, so the literal wording, including the
    // pid, is pinned here once.
    EXPECT_EQ(ProxyFailure::from_system_proxy_error(SystemProxyError::owned_by_other_instance(42)).message,
              "another Corvent process owns the system proxy (pid 42)");
}

// An operating system error says nothing about how far the TUN change got, so it is classed as
// RestoreRequired with the recovery flag set. The numeric code is appended to the system's text.
TEST(TunFailureTest, IoErrorRequiresRecovery) {
    const auto failure = TunFailure::from_io_error(OsError{5, "Access is denied."});
    EXPECT_EQ(failure, (TunFailure{TunFailureKind::RestoreRequired, "Access is denied. (os error 5)", true}));
}

// Searching from the last colon is what makes "[::1]:7899" give 7899 despite the colons inside the
// address. One leading plus is accepted, but it needs digits after it. Port 0 is a parsed value
// and differs from nullopt. 65536 is one above the 16-bit range, and the twenty-digit number
// exceeds even 64 bits, so overflow has to be rejected rather than wrapped.
TEST(EndpointPortTest, ParsesTheTextAfterTheLastColon) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases{
        {"127.0.0.1:7899", 7899}, {"[::1]:7899", 7899},        {"127.0.0.1:+80", 80},
        {"127.0.0.1:0", 0},       {"127.0.0.1:65535", 65535},  {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:+", std::nullopt}, {"127.0.0.1:-1", std::nullopt}, {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:99999999999999999999", std::nullopt},      {"localhost", std::nullopt},
        {"127.0.0.1:78 99", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(endpoint_port(text), port) << text;
}

}  // namespace
}  // namespace runtime_error_test_cases
}  // namespace corvent::runtime
