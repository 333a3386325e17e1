/*
 * Writes the on-disk state that account tests start from and builds the account state over it. A
 * test commits a generated profile into a data folder, then has the state created there with
 * factories that hand back the scripted services. Because those services are shared, the test can
 * go on scripting and inspecting them after the state exists.
 */
#include "app_state_fixture.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "corvent/base/win32_handle.hpp"
#endif

namespace corvent::login::test {

bool make_older(const fs::path& path, std::chrono::minutes age) {
#ifdef _WIN32
    // The standard library cannot date a folder here: SetFileTime on a handle opened for its attributes can.
    const win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // The path must already exist. Opening a folder this way depends on the backup-semantics flag
    // above.
    if (!handle) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when{};
    when.LowPart = now.dwLowDateTime;
    when.HighPart = now.dwHighDateTime;
    // One minute is 600,000,000 units, so ten minutes already exceed 32 bits. Subtracting on the
    // joined 64-bit value carries the borrow into the high half.
    when.QuadPart -= static_cast<ULONGLONG>(age.count()) * 60 * 10'000'000;  // 100 ns units
    const FILETIME written{when.LowPart, when.HighPart};
    // The two null arguments leave the creation and access times as they were.
    return SetFileTime(handle.get(), nullptr, nullptr, &written) != 0;
#else
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age, ec);
    return !ec;
#endif
}

// With the Claude group, at least two servers are needed, since it names node-0 and node-1
// whatever the count. The notices are listed as proxies but join no group.
std::string profile_yaml(int servers, int notices, bool claude_group) {
    std::string text = "proxies:\n";
    for (int i = 0; i < notices; ++i) {
        text += "  - {name: \"剩余流量：" + std::to_string(i) + " GB\", type: ss, server: s, port: 1}\n";
    }
    for (int i = 0; i < servers; ++i) {
        text += "  - {name: node-" + std::to_string(i) + ", type: ss, server: s" + std::to_string(i) +
                ".example.net, port: " + std::to_string(1000 + i) + ", cipher: aes-128-gcm, password: p}\n";
    }
    text += "proxy-groups:\n  - name: Pick\n    type: select\n    proxies:\n";
    for (int i = 0; i < servers; ++i) text += "      - node-" + std::to_string(i) + "\n";
    if (claude_group) text += "  - {name: Claude, type: select, proxies: [node-0, node-1]}\n";
    text += "rules:\n  - MATCH,Pick\n";
    return text;
}

// The id serves as folder name, metadata id and pointer alike and is not checked, so tests can
// commit ids the reader must refuse. The pointer goes last, once the files it names are in place.
void DataFolder::commit(std::string_view id, std::string_view text, std::uint64_t node_count,
                        std::string_view display_name, std::string_view profile_name) const {
    write_metadata(id, ProfileMetadata{std::string(id), std::string(display_name), std::string(profile_name),
                                       node_count, std::nullopt});
    write_profile_text(id, text);
    write_pointer(id);
}

std::expected<std::shared_ptr<AppState>, AppStateError> Services::create(const fs::path& data_folder) const {
    // The factories capture their own shared pointers, not the Services object, which may be a
    // temporary, as with the default argument of build_state.
    return AppState::create(
        data_folder, protector,
        [auth = auth]() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> { return auth; },
        [fetcher = fetcher]() -> std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> { return fetcher; },
        [transport = transport]() -> std::expected<auth::AccountHttpClient, std::string> {
            return auth::AccountHttpClient{transport, false};
        });
}

std::shared_ptr<AppState> build_state(const DataFolder& folder, const Services& services) {
    auto state = services.create(folder.path());
    // The expectation records a failure but does not stop the test, so callers have to check for
    // null themselves. The error is read only when there is one.
    EXPECT_TRUE(state.has_value()) << (state ? "" : state.error().display());
    return state ? *state : nullptr;
}

}  // namespace corvent::login::test
