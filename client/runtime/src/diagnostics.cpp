// The diagnostics: the connection, the core, the node, lost choices and the
// rule sets, read through the controller endpoint.
#include "corvent/client_runtime/diagnostics.hpp"

#include "corvent/base/utf.hpp"
#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/selection_rules.hpp"

namespace corvent::client_runtime {
namespace {

using Providers = std::vector<mihomo::RuleProviderStatus>;

DiagnosticItem core_item(bool answers) {
    return answers ? DiagnosticItem::make("core", "ok", "代理内核", "内核运行正常。")
                   : DiagnosticItem::make("core", "fail", "代理内核", "内核没有响应，请断开后重新连接。");
}

DiagnosticItem node_item(const std::optional<std::string>& node) {
    // An empty name counts as no node, just like an absent one, so the page does not show an "ok"
    // item with a blank detail.
    if (node && !node->empty()) return DiagnosticItem::make("node", "ok", "当前节点", *node);
    return DiagnosticItem::make("node", "warn", "当前节点", "还没有选择节点，请到节点页选一个。");
}

DiagnosticItem rule_sets_item(const std::expected<Providers, mihomo::ControllerError>& providers) {
    // A failed read is only a warning, because it says nothing about the sets themselves; "fail"
    // is kept for sets reported as failed.
    if (!providers) return DiagnosticItem::make("ruleSets", "warn", "规则集", "读不到规则集状态，请稍后再试。");
    if (providers->empty()) return DiagnosticItem::make("ruleSets", "ok", "规则集", "订阅没有使用在线规则集。");
    std::string failed_names;
    std::size_t failed = 0;
    for (const auto& provider : *providers) {
        if (!provider.failed) continue;
        // The counter is tested before it is raised, so the first failed name gets no separator.
        // With a and c failed out of a, b and c, the text becomes "a、c" and the count 2.
        if (failed++ > 0) failed_names += "、";
        failed_names += provider.name;
    }
    if (failed == 0) {
        return DiagnosticItem::make("ruleSets", "ok", "规则集", std::to_string(providers->size()) + " 个规则集都已下载。");
    }
    auto item = DiagnosticItem::make("ruleSets", "fail", "规则集",
                                     std::to_string(failed) + " 个规则集没有下载成功：" + failed_names +
                                         "。国内网站可能因此走了代理，可以点重试。");
    // make() starts every item as not retryable; this is the one item that turns it on, matching
    // the retry its text offers.
    item.retryable = true;
    return item;
}

}  // namespace

DiagnosticItem DiagnosticItem::make(std::string_view id, std::string_view status, std::string_view title,
                                    std::string detail) {
    return DiagnosticItem{std::string(id), std::string(status), std::string(title), std::move(detail), false};
}

json::Json DiagnosticItem::to_json() const {
    json::Json out = json::Json::object();
    out["id"] = id;
    out["status"] = status;
    out["title"] = title;
    out["detail"] = detail;
    out["retryable"] = retryable;
    return out;
}

json::Json DiagnosticsReport::to_json() const {
    json::Json list = json::Json::array();
    for (const auto& item : items) list.push_back(item.to_json());
    return json::Json{{"items", std::move(list)}};
}

// Without a connection the report holds a single item and the controller is not asked. With one it
// holds the core, node and rule set items, plus the lost selections when there are some, so
// callers must find items by id and not by position.
DiagnosticsReport collect_diagnostics(const RuntimeAppState& state) {
    // One snapshot serves both the phase check and the node item, so the two describe the same
    // moment.
    const auto snapshot = fill_active_node(state, state.engine().snapshot());
    if (!snapshot.phase.is(runtime::RuntimePhase::Kind::Connected)) {
        return {{DiagnosticItem::make("connection", "warn", "连接状态", "当前未连接，连接后才能检查规则集和节点。")}};
    }
    const mihomo::Controller controller = state.controller_endpoint();
    // The traffic reading is thrown away; that the request was answered at all is the sign that
    // the core is alive.
    const bool answers = controller.traffic().has_value();
    const auto providers = controller.rule_providers();
    DiagnosticsReport report;
    report.items.push_back(core_item(answers));
    report.items.push_back(node_item(snapshot.active_node));
    if (const auto lost = state.lost_selections(); !lost.empty()) {
        report.items.push_back(DiagnosticItem::make("lostSelections", "warn", "已选节点", lost_selections_notice(lost)));
    }
    report.items.push_back(rule_sets_item(providers));
    return report;
}

DiagnosticsReport runtime_diagnostics(const RuntimeAppState& state) { return collect_diagnostics(state); }

// Success means that the updates were requested, not that the downloads worked. An error is
// returned only when there is no connection or the provider list cannot be read; the outcome of
// the updates has to be read from the report.
std::expected<DiagnosticsReport, std::string> runtime_retry_rule_providers(const RuntimeAppState& state) {
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(connected.error());
    }
    const mihomo::Controller controller = state.controller_endpoint();
    // The list is read afresh, so the sets retried are those failed now and not those of an
    // earlier report.
    const auto providers = controller.rule_providers();
    if (!providers) return std::unexpected(providers.error().display());
    for (const auto& provider : *providers) {
        // A name of nothing but white space is skipped; otherwise the name is sent untrimmed. The
        // result of each request is ignored, so one failed update does not keep the remaining sets
        // from being tried.
        if (!provider.failed || utf::trim_white_space(provider.name).empty()) continue;
        (void)controller.request(mihomo::routes::UpdateRuleProvider{provider.name});
    }
    // The report is collected anew, and can come back as the single "not connected" item if the
    // connection ended in the meantime.
    return collect_diagnostics(state);
}

}  // namespace corvent::client_runtime
