// How long the client's connection state takes for what the user waits on,
// next to what the core itself needs:
// - a connect in local_proxy mode until the "connected" event, next to the
//   stand-in core's own start until both its ports answer (goal: at most
//   1.5 times as long);
// - the snapshot command the page polls while connected, over a profile of
//   20,000 proxies next to one of 10 (goal: at most 2 times as long), with
//   all of them in the main group and with only ten there.
// The ratios are printed after the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "standin_harness.hpp"

namespace {

using namespace corvent;
using client_runtime::RuntimeAppState;
using Clock = std::chrono::steady_clock;

constexpr int kSmall = 10;
constexpr int kLarge = 20'000;

// A select group of the nodes from `first` to before `last`.
std::string select_group(const std::string& name, int first, int last) {
    std::string text = "  - name: " + name + "\n    type: select\n    proxies:\n";
    for (int i = first; i < last; ++i) text += "      - node-" + std::to_string(i) + "\n";
    return text + "      - DIRECT\n";
}

// A subscription of `proxies` nodes. The main group "Proxy" lists the first
// `main_members` of them; a second group lists the rest, if any.
std::string subscription(int proxies, int main_members) {
    std::string text = "proxies:\n";
    for (int i = 0; i < proxies; ++i) {
        text += "  - {name: node-" + std::to_string(i) + ", type: http, server: 127.0.0.1, port: 9}\n";
    }
    text += "proxy-groups:\n" + select_group("Proxy", 0, main_members);
    if (main_members < proxies) text += select_group("Others", main_members, proxies);
    return text + "rules:\n  - MATCH,Proxy\n";
}
std::string subscription(int proxies) { return subscription(proxies, proxies); }

// The seams of an isolated state: it needs no system proxy and no TUN.
client_runtime::RuntimeSeams isolated_seams() {
    client_runtime::RuntimeSeams seams;
    seams.is_process_elevated = [] { return false; };
    seams.launcher = std::shared_ptr<process::ProcessLauncher>(std::shared_ptr<void>(),
                                                               &process::system_process_launcher());
    seams.clock = runtime::steady_clock_source();
    return seams;
}

// A connection state in its own work folder.
struct Client {
    corvent::testing::TempDir dir;
    std::optional<RuntimeAppState> state;

    bool start() {
        auto created = RuntimeAppState::create(CORVENT_E2E_CORE_DIR, dir / "runtime", true, isolated_seams());
        if (!created) {
            std::fprintf(stderr, "the connection state did not start: %s\n", created.error().c_str());
            return false;
        }
        state.emplace(std::move(*created));
        return true;
    }
    bool connect(const std::string& profile) {
        auto connected = state->connect({runtime::ConnectionMode::LocalProxy, std::nullopt}, {"bench", profile});
        return connected && connected->phase.is(runtime::RuntimePhase::Kind::Connected);
    }
};

void set_seconds(benchmark::State& st, Clock::time_point started) {
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
}

void BM_StandinStartToReady(benchmark::State& st) {
    const std::string profile = "mixed-port: {mixed}\nexternal-controller: 127.0.0.1:{controller}\nsecret: {secret}\n" +
                                subscription(kSmall);
    for (auto _ : st) {
        corvent::testing::TempDir dir;
        const auto started = Clock::now();
        auto core = standin::testing::StandinCore::start(dir.path(), profile);
        set_seconds(st, started);
        if (!core) {
            st.SkipWithError(core.error().c_str());
            return;
        }
    }
}

void BM_ConnectLocalProxyToConnected(benchmark::State& st) {
    Client client;
    if (!client.start()) return st.SkipWithError("no connection state");
    const std::string profile = subscription(kSmall);
    for (auto _ : st) {
        const auto started = Clock::now();
        const bool connected = client.connect(profile);
        set_seconds(st, started);
        if (!connected) return st.SkipWithError("connect failed");
        if (!client.state->disconnect()) return st.SkipWithError("disconnect failed");
    }
}

// One connected state per profile shape (proxies, members of the main
// group), kept across the runs Google Benchmark makes to settle the
// iteration count, ended before exit.
std::map<std::pair<int, int>, std::unique_ptr<Client>>& connected_clients() {
    static std::map<std::pair<int, int>, std::unique_ptr<Client>> clients;
    return clients;
}

Client* connected_client(int proxies, int main_members) {
    auto& slot = connected_clients()[{proxies, main_members}];
    if (!slot) {
        auto client = std::make_unique<Client>();
        if (!client->start() || !client->connect(subscription(proxies, main_members))) return nullptr;
        slot = std::move(client);
    }
    return slot.get();
}

// The page's poll while connected. The label says when the answer lacks the
// node in use, which the page shows: then the two sizes did not do the same
// work.
void snapshot_loop(benchmark::State& st, Client* client) {
    if (client == nullptr) return st.SkipWithError("connect failed");
    bool active_node = true;
    for (auto _ : st) {
        auto snapshot = client_runtime::runtime_snapshot_command(*client->state);
        if (!snapshot) return st.SkipWithError("snapshot failed");
        active_node = active_node && (*snapshot)["activeNode"].is_string();
        benchmark::DoNotOptimize(snapshot);
    }
    if (!active_node) st.SetLabel("no activeNode");
}

// Every node in the main group.
void BM_SnapshotCommand(benchmark::State& st) {
    const int proxies = static_cast<int>(st.range(0));
    snapshot_loop(st, connected_client(proxies, proxies));
}

// The same number of nodes, ten of them in the main group.
void BM_SnapshotCommandSmallMainGroup(benchmark::State& st) {
    snapshot_loop(st, connected_client(static_cast<int>(st.range(0)), kSmall));
}

BENCHMARK(BM_StandinStartToReady)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectLocalProxyToConnected)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotCommand)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotCommandSmallMainGroup)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Keeps each run's mean time per iteration, and prints the two ratios the
// goals are about once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) {
                seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("connect / core start", "BM_ConnectLocalProxyToConnected/iterations:20/manual_time",
              "BM_StandinStartToReady/iterations:20/manual_time", 1.5);
        ratio("snapshot 20000 / snapshot 10", "BM_SnapshotCommand/20000", "BM_SnapshotCommand/10", 2.0);
        ratio("snapshot 20000, main group of 10 / snapshot 10", "BM_SnapshotCommandSmallMainGroup/20000",
              "BM_SnapshotCommand/10", 2.0);
    }

private:
    void ratio(const char* what, const std::string& measured, const std::string& baseline, double goal) {
        const auto m = seconds_.find(measured);
        const auto b = seconds_.find(baseline);
        if (m == seconds_.end() || b == seconds_.end() || b->second <= 0) {
            std::printf("%s: not measured\n", what);
            return;
        }
        const double value = m->second / b->second;
        std::printf("%s: %.2fx (goal at most %.1fx: %s)\n", what, value, goal, value <= goal ? "met" : "missed");
    }

    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    connected_clients().clear();
    benchmark::Shutdown();
    return 0;
}
