// Throughput of the profile pipeline on a large generated subscription, next
// to libyaml's own event scan of the same text as the baseline.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdlib>
#include <string>

#include "corvent/profile/profile.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace {

using namespace corvent::profile;

// Groups times members equals the proxy count (50 * 400 = 20,000), so each proxy lands in exactly
// one group. Raising either factor alone makes the member index wrap and repeat proxies across
// groups.
constexpr int kProxies = 20'000;
constexpr int kGroups = 50;
constexpr int kRules = 30'000;
constexpr int kMembersPerGroup = 400;

// Proxy entries and group members both take their names from here, which keeps every member
// reference resolvable. Callers put the result in double quotes.
std::string proxy_name(int i) { return "🇭🇰 香港 " + std::to_string(i) + " | IPLC"; }

// Built on the first call and kept for the process. The benchmarks fetch it before their loops, so
// generation is not timed and all of them measure the same bytes.
const std::string& generated_profile() {
    static const std::string text = [] {
        std::string t;
        t.reserve(8u << 20);
        t += "mixed-port: 7890\nallow-lan: true\nmode: rule\nlog-level: info\nexternal-controller: 0.0.0.0:9090\n";
        t += "dns:\n  enable: true\n  ipv6: false\n  default-nameserver: [223.5.5.5, 119.29.29.29]\n"
             "  enhanced-mode: fake-ip\n  nameserver: ['https://doh.pub/dns-query', 'https://dns.alidns.com/dns-query']\n";
        t += "proxies:\n";
        const char* types[] = {"ss", "vmess", "trojan", "vless", "hysteria2"};
        for (int i = 0; i < kProxies; ++i) {
            // Index 7 gives type trojan, port 10007 and a password ending in 100007. The modulo
            // caps ports at 59999, within the valid range however many proxies are generated.
            t += "  - {name: \"" + proxy_name(i) + "\", type: " + types[i % 5] + ", server: node" + std::to_string(i) +
                 ".example.net, port: " + std::to_string(10000 + i % 50000) +
                 ", cipher: aes-128-gcm, password: \"0b6f9d6e-3f0c-4b8e-9d4f-" + std::to_string(100000 + i) +
                 "\", udp: true, sni: cdn.example.com, skip-cert-verify: false}\n";
        }
        t += "proxy-groups:\n";
        for (int g = 0; g < kGroups; ++g) {
            t += "  - name: Group " + std::to_string(g) + "\n    type: " + (g % 2 ? "url-test" : "select") +
                 "\n    url: https://www.gstatic.com/generate_204\n    interval: 300\n    proxies:\n";
            // Links each group to the next, so Group 0 reaches Group 49 through a chain of 49
            // references. The last group gets no link; pointing it back to Group 0 would form a
            // cycle, which ProfileError has a kind for.
            if (g + 1 < kGroups) t += "      - Group " + std::to_string(g + 1) + "\n";
            for (int m = 0; m < kMembersPerGroup; ++m) {
                t += "      - \"" + proxy_name((g * kMembersPerGroup + m) % kProxies) + "\"\n";
            }
        }
        t += "rules:\n";
        for (int r = 0; r < kRules; ++r) {
            t += "  - DOMAIN-SUFFIX,site" + std::to_string(r) + ".example.com,Group " + std::to_string(r % kGroups) + "\n";
        }
        // MATCH accepts all traffic, so it has to follow the specific rules.
        t += "  - MATCH,Group 0\n";
        return t;
    }();
    return text;
}

// Pulls events without building a tree, which gives the cost floor that the other timings are read
// against.
void BM_LibyamlEventScan(benchmark::State& state) {
    const std::string& text = generated_profile();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        std::size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) std::abort();
            // Read the type before the delete, which releases what the event owns and clears it.
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The document is destroyed at the end of each iteration, so the timing includes freeing the tree
// as well as building it.
void BM_ReadDocument(benchmark::State& state) {
    const std::string& text = generated_profile();
    for (auto _ : state) {
        auto document = read_document(text);
        if (!document) std::abort();
        benchmark::DoNotOptimize(document->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseBuildRewrite(benchmark::State& state) {
    const std::string& text = generated_profile();
    // Tun mode needs enabled DNS with a nameserver (see kTunDnsRequirement); the generated dns
    // section provides both, so the rewrite does not fail on that.
    const RuntimeProfileSettings settings{"0b6f9d6e-3f0c-4b8e-9d4f-8a1e2b3c4d5e", 17890, 19090, ConnectionMode::Tun};
    for (auto _ : state) {
        auto parsed = parse_profile(text, std::nullopt, "Halvera");
        if (!parsed) std::abort();
        auto built = build_profile(*parsed);
        if (!built) std::abort();
        auto runtime = rewrite_runtime_profile(settings, *built);
        if (!runtime) std::abort();
        benchmark::DoNotOptimize(runtime->size());
    }
    // Counts the source text once per iteration, although the stages also produce and consume
    // intermediate text, so the rate is for the whole pipeline.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_LibyamlEventScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBuildRewrite)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
