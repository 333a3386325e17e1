// What a poll of the session and profile snapshots costs the account state: its derived parts over a committed
// profile of 20,000 servers and over one of 10, side by side. A poll should cost the same for both.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "corvent/auth/testing/scripted_auth_backend.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/json.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/testing/scripted_subscription_fetcher.hpp"
#include "corvent/runtime/testing/test_data_protector.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvent;
using namespace corvent::login;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Servers in one group, and a "Claude" group over the first two.
std::string profile_text(int servers) {
    std::string text = "proxies:\n";
    for (int i = 0; i < servers; ++i) {
        text += "  - {name: \"香港 " + std::to_string(i) + "\", type: ss, server: n" + std::to_string(i) +
                ".example.net, port: 443, cipher: aes-128-gcm, password: p" + std::to_string(i) + ", udp: true}\n";
    }
    text += "proxy-groups:\n  - name: Pick\n    type: select\n    proxies:\n";
    for (int i = 0; i < servers; ++i) text += "      - \"香港 " + std::to_string(i) + "\"\n";
    text += "  - {name: Claude, type: select, proxies: [\"香港 0\", \"香港 1\"]}\n";
    text += "rules:\n  - DOMAIN-SUFFIX,claude.ai,Claude\n  - MATCH,Pick\n";
    return text;
}

// A data folder with a committed generation, the secrets of a plain link that is the book's home source, and an
// enabled plan for that source.
class Fixture {
public:
    explicit Fixture(int servers)
        : folder_(fs::temp_directory_path() / ("corvent-bench-" + std::to_string(servers))) {
        (void)corvent::files::remove_tree(folder_);
        const fs::path generation = folder_ / "profiles" / "generations" / "gen";
        write(generation / "mihomo.yaml", profile_text(servers));
        const ProfileMetadata metadata{"gen", "Alice", "Sub", static_cast<std::uint64_t>(servers), std::nullopt};
        write(generation / "metadata.json", *json::dump_pretty(metadata.to_json()));
        write(folder_ / "profiles" / "current.json", *json::dump_pretty(CurrentPointer{"gen"}.to_json()));

        auto state = AppState::create(
            folder_, std::make_shared<runtime::testing::TestDataProtector>(),
            []() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> {
                return std::make_shared<auth::testing::ScriptedAuthBackend>();
            },
            []() -> std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> {
                return std::make_shared<testing::ScriptedSubscriptionFetcher>();
            });
        if (!state) throw std::runtime_error(state.error().display());
        state_ = *state;
        const std::string link = "https://s.test/sub";
        (void)state_->store_session_secrets(SessionSecrets{secret::SecretText(link), {}, {}, {}, {}});
        (void)state_->save_source_book(SourceBook{HomeSource{link, "Sub"}, {}, {}});
        state_->set_claude_plan(home_source_key("Alice"), {true, std::string("香港 0"), std::nullopt});
        if (!state_->snapshot_parts()->claude_candidates) throw std::runtime_error("no candidates");
    }
    ~Fixture() {
        state_.reset();
        (void)corvent::files::remove_tree(folder_);
    }

    AppState& state() { return *state_; }

private:
    fs::path folder_;
    std::shared_ptr<AppState> state_;
};

void BM_SnapshotParts(benchmark::State& bench) {
    static Fixture small(10);
    static Fixture large(20'000);
    Fixture& fixture = bench.range(0) == 10 ? small : large;
    for (auto _ : bench) {
        auto parts = fixture.state().snapshot_parts();
        auto session = fixture.state().session();
        benchmark::DoNotOptimize(parts);
        benchmark::DoNotOptimize(session);
    }
}
BENCHMARK(BM_SnapshotParts)->Arg(10)->Arg(20'000);

}  // namespace

BENCHMARK_MAIN();
