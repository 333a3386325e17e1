#pragma once
// Guards the machine's network around a TUN connection: refuses to start
// over a conflict, journals who owns the session and what the network looked
// like, waits for the core's adapter and default routes, watches them, and
// at the end waits for them to go before it deletes the journal. Whatever it
// cannot confirm stays journaled and is reported as needing recovery.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/runtime/tun_failure.hpp"
#include "corvent/tun/journal_files.hpp"
#include "corvent/tun/journal_store.hpp"
#include "corvent/tun/network_records.hpp"
#include "corvent/tun/tun_journal.hpp"
#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {

using runtime::TunFailure;
using runtime::TunFailureKind;

// The user-facing texts of the session's failures.
namespace texts {
inline constexpr std::string_view kObservationFailedPrefix = "TUN observation failed: ";
inline constexpr std::string_view kSessionNotRestored = "TUN 会话尚未安全恢复";
inline constexpr std::string_view kJournalExists = "已有 TUN 恢复记录，未覆盖";
inline constexpr std::string_view kNameConflict = "同名 TUN 接口归属不明";
inline constexpr std::string_view kForeignTunnelHoldsDefault = "检测到其他 VPN/TUN 正在接管默认路由";
inline constexpr std::string_view kOwnIdentityUnknown = "无法确认当前 TUN 管理进程身份";
inline constexpr std::string_view kNotPrepared = "TUN 尚未完成本次会话预检";
inline constexpr std::string_view kAmbiguousAdapter = "TUN 同名接口身份不唯一";
inline constexpr std::string_view kAdapterNotDistinct = "TUN 接口无法与启动前状态区分";
inline constexpr std::string_view kNotReadyInTime = "TUN 接口或默认路由未就绪";
inline constexpr std::string_view kStateChanged = "TUN 接口身份、默认路由或外部接管状态已改变";
inline constexpr std::string_view kRouteSignatureChanged = "TUN 路由签名已改变";
inline constexpr std::string_view kOwnerUnknown = "无法确认上次 TUN 管理进程状态";
inline constexpr std::string_view kOwnerStillActive = "TUN 恢复记录仍由活动实例管理";
inline constexpr std::string_view kFootprintRemains = "TUN 接口或路由仍存在，未安全确认恢复";
inline constexpr std::string_view kPreviousFootprintPending = "上次 TUN 会话的接口或路由仍待确认";
inline constexpr std::string_view kJournalNeedsManualRecovery = "TUN 恢复记录无法确认，需人工恢复";
}  // namespace texts

inline constexpr std::chrono::milliseconds kPollInterval{100};
// Adapters handed to one removal, at most.
inline constexpr std::size_t kMaxLeftoverAdapters = 32;

// What the session asks of the system.
struct TunSystem {
    NetworkObserver& network;
    ProcessInspector& processes;
    AdapterRemover& adapters;
    SessionClock& clock;
    JournalFiles& files;
};

#ifdef _WIN32
// The real network, processes, device tool, clocks and files.
TunSystem windows_tun_system();
#endif

struct TunTimeouts {
    std::chrono::milliseconds preflight{8000};
    std::chrono::milliseconds restore{3000};
};

class TunSession {
public:
    using Result = std::expected<void, TunFailure>;

    TunSession(std::filesystem::path journal_path, TunSystem system, TunTimeouts timeouts = {});

    // Once at program start: clears a journal left behind by an earlier run
    // when its owner is gone and its network footprint has disappeared.
    Result reconcile();
    // Before the core starts: checks for conflicts and journals the session.
    Result prepare();
    // After the core started: waits for the adapter and its default routes.
    Result preflight();
    // While connected: the adapter and its recorded routes are unchanged.
    Result verify();
    // On every teardown: waits for the footprint to go, then deletes the journal.
    Result restore();

    std::expected<bool, TunFailure> load_journal();
    Result write_journal(WriteMode mode);
    Result delete_journal();

    const std::filesystem::path& journal_path() const { return store_.path(); }
    const std::optional<TunJournal>& journal() const { return store_.journal(); }
    const std::optional<std::string>& journal_bytes() const { return store_.journal_bytes(); }
    bool needs_recovery() const { return store_.needs_recovery(); }
    bool journal_foreign() const { return store_.journal_foreign(); }
    const TunTimeouts& timeouts() const { return timeouts_; }

    // Predicates over a snapshot, against the journal held in memory.
    bool is_ready(const NetworkSnapshot& snapshot) const;
    bool footprint_cleared(const NetworkSnapshot& snapshot) const;

private:
    std::expected<NetworkSnapshot, TunFailure> observe(TunFailureKind kind, bool requires_recovery);
    Result check_owner();
    Result identify_adapter(const NetworkSnapshot& snapshot);
    std::expected<NetworkSnapshot, TunFailure> remove_leftover_adapters(NetworkSnapshot snapshot);
    const AdapterState* observed_adapter_in(const NetworkSnapshot& snapshot) const;

    TunSystem system_;
    TunTimeouts timeouts_;
    JournalStore store_;
};

}  // namespace corvent::tun
