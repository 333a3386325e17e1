// Feeds arbitrary bytes through the reader and every profile operation. Beyond
// "no crash", a document that reads must write, and the written text must read
// back to the same tree.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target corvent_profile_fuzz
//   build/fuzz/components/corvent-profile/fuzz/corvent_profile_fuzz <corpus-copy> \
//       components/corvent-profile/fuzz/corpus -dict=components/corvent-profile/fuzz/yaml.dict
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvent/profile/claude_protection.hpp"
#include "corvent/profile/profile.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "corvent/profile/yaml_io.hpp"

using namespace corvent::profile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto document = read_document(text)) {
        auto written = write_document(*document);
        if (!written) std::abort();
        auto reread = read_document(*written);
        if (!reread || !(*reread == *document)) std::abort();
        (void)canonical_copy(*document);
    }

    if (auto parsed = parse_profile(text, "partner://fuzz", "quendara")) {
        if (auto built = build_profile(*parsed)) {
            // The committed profile must parse again, as the account flows require.
            if (!parse_profile(*built, std::nullopt, "quendara")) std::abort();
        }
        for (const ProxyEntry& proxy : parsed->proxies) (void)proxy_feature_tags(proxy);
    }

    for (ConnectionMode mode : {ConnectionMode::Tun, ConnectionMode::LocalProxy}) {
        if (auto runtime = rewrite_runtime_profile({"secret", 7890, 9090, mode}, text)) {
            if (!read_document(*runtime)) std::abort();
        }
    }

    (void)claude_candidates(text);
    (void)apply_claude_protection(text, ClaudeProtectionPlan{true, std::string("A"), std::string("B")});
    (void)apply_claude_protection(text, ClaudeProtectionPlan{false, std::nullopt, std::nullopt});
    return 0;
}
