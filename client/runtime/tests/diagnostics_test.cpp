// The diagnostics against the stand-in core: disconnected, connected with
// rule sets that did and did not download, lost choices, and the retry.
#include <gtest/gtest.h>

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/diagnostics.hpp"
#include "probe_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using http::test::reply;
using http::test::ServerRequest;

// Five rule sets: two inline, one downloaded from `rules_port`, and "a" and
// "b" from a port that refuses. "Other" lists two nodes.
std::string profile_with_rule_sets(std::uint16_t rules_port, std::uint16_t dead_port) {
    const std::string rules = "http://127.0.0.1:" + std::to_string(rules_port) + "/rules.yaml";
    // "a" and "b" share this URL but have their own cache paths, so they count as two sets. A
    // caller that passes a working port here turns them into successes.
    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port) + "/dead.yaml";
    // Node order matters: de-1 stands first in Proxy, and the connected test expects it as the
    // current node.
    return "proxies:\n"
           "  - {name: de-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p}\n"
           "  - {name: jp-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p}\n"
           "proxy-groups:\n"
           "  - {name: Proxy, type: select, proxies: [de-1, jp-1]}\n"
           "  - {name: Other, type: select, proxies: [jp-1, de-1]}\n"
           "rule-providers:\n"
           "  inline-1: {type: inline, behavior: domain, payload: [a.test]}\n"
           "  inline-2: {type: inline, behavior: domain, payload: [b.test]}\n"
           "  remote: {type: http, behavior: domain, url: \"" + rules + "\", path: ./rules/remote.yaml}\n"
           "  a: {type: http, behavior: domain, url: \"" + dead + "\", path: ./rules/a.yaml}\n"
           "  b: {type: http, behavior: domain, url: \"" + dead + "\", path: ./rules/b.yaml}\n"
           "rules:\n"
           "  - RULE-SET,inline-1,DIRECT\n"
           "  - MATCH,Proxy\n";
}

class Diagnostics : public ProbeStateTest {
protected:
    // Returns void because the ASSERT macros can only be used in functions that return nothing.
    void connect_with(const std::string& profile) {
        auto connected = state->connect(ConnectRequest{}, standin_profile(profile));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        // Tasks started by the connect may outlive the call. Waiting for them keeps a report from
        // being taken halfway and their requests from landing in a log that a test has just
        // cleared.
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
    }
    // The rule sets the core was asked to download again.
    std::vector<std::string> updated_rule_sets() {
        // A download request is a PUT whose path has three parts, starting with "providers" and
        // ending with the set's name, so the third part "a" gives "a". Log order is kept, which
        // lets the retry test compare an exact list.
        std::vector<std::string> names;
        for (const auto& entry : standin_requests(*state)) {
            const auto& path = entry.at("path");
            if (entry.at("method") == "PUT" && path.size() == 3 && path[0] == "providers") names.push_back(path[2]);
        }
        return names;
    }
};

TEST_F(Diagnostics, DisconnectedHasOneItemAndAsksNothing) {
    const auto report = runtime_diagnostics(*state);
    ASSERT_EQ(report.items.size(), 1U);
    EXPECT_EQ(report.items[0], DiagnosticItem::make("connection", "warn", "连接状态",
                                                    "当前未连接，连接后才能检查规则集和节点。"));
    // Without a connection the retry gives an error, whereas the report above still succeeds with
    // its one item.
    EXPECT_EQ(runtime_retry_rule_providers(*state).error(), kNotConnected);
}

TEST_F(Diagnostics, ConnectedWithFailedRuleSetsAndLostChoices) {
    serve([](const ServerRequest&) { return reply(200, "payload:\n  - c.test\n  - d.test\n"); });
    // Saved before connecting and missing from "Other", which lists just jp-1 and de-1, so the
    // connect finds a choice it can't restore.
    state->selections().save("Other", "vanished");
    connect_with(profile_with_rule_sets(server->port(), http::test::refusing_port()));
    const auto report = runtime_diagnostics(*state);
    // The order of the items is part of the expectation. The rule set item is written out field by
    // field because it needs its last field, retryable, set to true; items from make() leave it
    // false, as the JSON check of the first item shows.
    const std::vector<DiagnosticItem> expected = {
        DiagnosticItem::make("core", "ok", "代理内核", "内核运行正常。"),
        DiagnosticItem::make("node", "ok", "当前节点", "de-1"),
        DiagnosticItem::make("lostSelections", "warn", "已选节点",
                             "你之前选的节点「vanished」已不在更新后的订阅里，已改用订阅默认节点，请到节点页重新选择。"),
        {"ruleSets", "fail", "规则集", "2 个规则集没有下载成功：a、b。国内网站可能因此走了代理，可以点重试。", true},
    };
    EXPECT_EQ(report.items, expected);
    EXPECT_EQ(report.to_json().at("items").at(3).at("retryable"), true);
    EXPECT_EQ(report.to_json().at("items").at(0).at("retryable"), false);

    // Empties the log so that the PUT requests read below belong to the retry alone.
    clear_standin_requests(*state);
    const auto retried = runtime_retry_rule_providers(*state);
    ASSERT_TRUE(retried) << retried.error();
    // Two of the five sets failed, and just these two are asked for again; the inline sets and
    // "remote" are left alone.
    EXPECT_EQ(updated_rule_sets(), (std::vector<std::string>{"a", "b"}));
    // The port still refuses, so the new report says "fail" again. The retry itself succeeds,
    // since its result is that report and not the outcome of the downloads.
    EXPECT_EQ(retried->items.back().status, "fail");
}

TEST_F(Diagnostics, RuleSetsAllDownloadedOrNone) {
    serve([](const ServerRequest&) { return reply(200, "payload:\n  - c.test\n"); });
    // The working port serves both URLs, so nothing fails. The expected count is 5, which means
    // the two inline sets are counted along with the three downloaded ones.
    auto profile = profile_with_rule_sets(server->port(), server->port());
    connect_with(profile);
    EXPECT_EQ(runtime_diagnostics(*state).items.back(),
              DiagnosticItem::make("ruleSets", "ok", "规则集", "5 个规则集都已下载。"));
    ASSERT_TRUE(state->disconnect());
    // A profile without online rule sets still gets the item, with status "ok" and its own text,
    // so the last item can be read in both cases.
    connect_with(std::string(kDirectNodesProfile));
    EXPECT_EQ(runtime_diagnostics(*state).items.back(),
              DiagnosticItem::make("ruleSets", "ok", "规则集", "订阅没有使用在线规则集。"));
}

}  // namespace
}  // namespace corvent::client_runtime
