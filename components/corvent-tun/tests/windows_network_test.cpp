// Windows only: the IP Helper, process and file calls behind the session's
// interfaces, run against the system they are on (Wine in CI, where the
// forward table holds IPv4 routes only).
#include "corvent/tun/windows_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/tun/device_removal.hpp"
#include "corvent/tun/tun_session.hpp"

namespace corvent::tun {
namespace {

using namespace std::chrono_literals;

// This program doubles as the device tool for run_removal_tool: started with
// "/remove-device", it answers before any test runs. Only the id it expects,
// exactly as written, gives exit code 0; "HANG" never ends.
const bool kRunAsRemovalTool = [] {
    // Evaluated while static objects are initialised, so a process started as the tool ends in
    // here and does not reach main.
    const std::wstring_view line = GetCommandLineW();
    constexpr std::wstring_view kMarker = L" /remove-device ";
    const std::size_t at = line.find(kMarker);
    // An ordinary test run has no marker on its command line, so the constant becomes false and
    // start-up goes on.
    if (at == std::wstring_view::npos) return false;
    // Takes everything up to the end of the command line, so a closing quote or trailing space
    // after the id would make the comparisons below fail.
    const std::wstring_view id = line.substr(at + kMarker.size());
    std::fputs("removing\n", stdout);
    std::fputs("warning\n", stderr);
    // Flushes both streams now, since the process ends through ExitProcess or is stopped from
    // outside, not by returning from main.
    std::fflush(nullptr);
    if (id == L"root\\wintun\\0000") ExitProcess(0);
    if (id == L"ROOT\\WINTUN\\HANG") Sleep(INFINITE);
    // Any other id ends with 3, a failure the caller can tell from the 0 above. The upper-case
    // form of the accepted id lands here too.
    ExitProcess(3);
}();

std::filesystem::path this_program() {
    // 32768 characters hold the longest extended Windows path. GetModuleFileNameW returns the
    // length without the terminator, so the resize cuts the buffer to exactly the path.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

TEST(WindowsCapture, ReportsWellFormedAdaptersAndDefaultRoutes) {
    auto snapshot = NetworkSnapshot::capture();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    ASSERT_FALSE(snapshot->adapters.empty());
    for (const AdapterState& adapter : snapshot->adapters) {
        EXPECT_NE(adapter.luid, 0u) << adapter.friendly_name;
        EXPECT_FALSE(adapter.adapter_name.empty()) << adapter.friendly_name;
        EXPECT_TRUE(utf::is_valid_utf8(adapter.adapter_name));
        EXPECT_TRUE(utf::is_valid_utf8(adapter.friendly_name));
        EXPECT_TRUE(utf::is_valid_utf8(adapter.description));
    }
    for (const DefaultRoute& route : snapshot->routes) {
        EXPECT_LE(route.prefix_length, 1u);
        EXPECT_TRUE(route.family == kFamilyIpv4 || route.family == kFamilyIpv6);
        EXPECT_EQ(route.destination.family(), route.family);
        EXPECT_EQ(route.next_hop.family(), route.family);
        if (route.family == kFamilyIpv4) {
            // Scope ids exist for IPv6 addresses, so an IPv4 next hop has to carry zero.
            EXPECT_EQ(route.next_hop_scope_id, 0u);
        }
        // Interface LUID and index name an adapter of the same capture.
        EXPECT_TRUE(std::any_of(snapshot->adapters.begin(), snapshot->adapters.end(),
                                [&](const AdapterState& a) { return route_belongs_to(route, a); }))
            << route.to_json().dump();
    }
    // What was captured is what a journal stores and reads back.
    TunJournal journal;
    // The session and owner values are fixed fillers; the comparison after decoding looks at the
    // baseline alone.
    journal.session_id = "1-2-3";
    journal.owner_pid = 1;
    journal.owner_creation_time = 1;
    journal.baseline = *snapshot;
    auto decoded = decode_journal(journal.serialize());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->baseline, *snapshot);
}

// A fake GetAdaptersAddresses that answers from a script.
struct ScriptedQuery {
    std::vector<std::pair<ULONG, ULONG>> answers;  // result, size it asks for
    std::vector<ULONG> sizes_seen;

    // The returned callable holds `this`, so the ScriptedQuery must outlive it. Each call records
    // the size offered, which lets a test check the retries afterwards.
    windows::AdapterQuery query() {
        return [this](IP_ADAPTER_ADDRESSES* buffer, ULONG* size) -> ULONG {
            sizes_seen.push_back(*size);
            // The current call is already in sizes_seen, so call n reads answer n - 1, and calls
            // past the end repeat the last answer. With a single answer, calls 1 and 8 both read
            // index 0. `answers` must not be empty.
            const auto [result, wanted] = answers[std::min(sizes_seen.size(), answers.size()) - 1];
            if (result == ERROR_BUFFER_OVERFLOW) {
                *size = wanted;
                return result;
            }
            if (result == NO_ERROR) {
                // Zeroing leaves Next, Description and the address lists null, so the answer is
                // one adapter without a description or addresses.
                std::memset(buffer, 0, sizeof *buffer);
                // The record stores plain pointers that are read after this lambda has returned,
                // hence static storage. The byte 0xFF cannot occur in valid UTF-8, which puts the
                // name conversion to the test.
                static char name[] = "{AB\xFF}";
                static wchar_t friendly[] = L"Ethernet";
                buffer->IfIndex = 4;
                buffer->Luid.Value = 0x0006000001000000ULL;
                buffer->AdapterName = name;
                buffer->FriendlyName = friendly;
                buffer->IfType = 6;
                buffer->OperStatus = IfOperStatusUp;
            }
            return result;
        };
    }
};

TEST(WindowsAdapterQuery, GrowsTheBufferOnlyWhenAskedAndWithinBounds) {
    // The first call is refused with a request for 20001 bytes and the second succeeds, so two
    // sizes are expected: the starting 16384 and then exactly what was asked for.
    ScriptedQuery ok{{{ERROR_BUFFER_OVERFLOW, 20001}, {NO_ERROR, 0}}};
    auto adapters = windows::query_adapters(ok.query());
    ASSERT_TRUE(adapters.has_value()) << adapters.error();
    EXPECT_EQ(ok.sizes_seen, (std::vector<ULONG>{16384, 20001}));
    ASSERT_EQ(adapters->size(), 1u);
    // EF BF BD is U+FFFD in UTF-8: the invalid byte is replaced and the rest of the name kept.
    EXPECT_EQ((*adapters)[0].adapter_name, "{AB\xEF\xBF\xBD}");
    EXPECT_EQ((*adapters)[0].friendly_name, "Ethernet");
    EXPECT_EQ((*adapters)[0].luid, 0x0006000001000000ULL);
    EXPECT_TRUE((*adapters)[0].operational);
    // A null description pointer reads as an empty string.
    EXPECT_EQ((*adapters)[0].description, "");

    // A requested size of zero, or one byte above 4 MiB (4194304), ends the query with its own
    // error instead of another attempt.
    for (const ULONG bad : {0UL, 4194305UL}) {
        ScriptedQuery out_of_bounds{{{ERROR_BUFFER_OVERFLOW, bad}}};
        EXPECT_EQ(windows::query_adapters(out_of_bounds.query()).error(), "adapter address buffer is out of bounds");
    }
    // The upper bound is inclusive: exactly 4 MiB is still accepted.
    ScriptedQuery largest{{{ERROR_BUFFER_OVERFLOW, 4194304}, {NO_ERROR, 0}}};
    EXPECT_TRUE(windows::query_adapters(largest.query()).has_value());

    // The one answer repeats, so every attempt overflows. The query gives up after eight calls and
    // reports the last result, 111, which is ERROR_BUFFER_OVERFLOW.
    ScriptedQuery endless{{{ERROR_BUFFER_OVERFLOW, 30000}}};
    EXPECT_EQ(windows::query_adapters(endless.query()).error(), "GetAdaptersAddresses failed: 111");
    EXPECT_EQ(endless.sizes_seen.size(), 8u);

    ScriptedQuery failing{{{ERROR_INVALID_PARAMETER, 0}}};
    EXPECT_EQ(windows::query_adapters(failing.query()).error(), "GetAdaptersAddresses failed: 87");
}

TEST(WindowsSocketAddress, TakesOnlyFullLengthIpEntries) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0xC0A80114);  // 192.168.1.20
    SOCKET_ADDRESS entry{reinterpret_cast<sockaddr*>(&v4), sizeof v4};
    EXPECT_EQ(windows::address_from_socket_address(entry)->to_string(), "192.168.1.20");
    // sockaddr_in is 16 bytes long. One byte less is refused although the family and address are
    // still in place.
    entry.iSockaddrLength = 15;
    EXPECT_FALSE(windows::address_from_socket_address(entry));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr.s6_addr[0] = 0xfe;
    v6.sin6_addr.s6_addr[1] = 0x80;
    v6.sin6_addr.s6_addr[15] = 1;
    SOCKET_ADDRESS entry6{reinterpret_cast<sockaddr*>(&v6), sizeof v6};
    EXPECT_EQ(windows::address_from_socket_address(entry6)->to_string(), "fe80::1");
    // The same check for IPv6, where the full sockaddr_in6 takes 28 bytes.
    entry6.iSockaddrLength = 27;
    EXPECT_FALSE(windows::address_from_socket_address(entry6));

    sockaddr other{};
    other.sa_family = AF_UNSPEC;
    // A length of 28 would be enough for either family, so it is the unspecified family that gets
    // this entry refused.
    EXPECT_FALSE(windows::address_from_socket_address(SOCKET_ADDRESS{&other, 28}));
    EXPECT_FALSE(windows::address_from_socket_address(SOCKET_ADDRESS{nullptr, 0}));
}

TEST(WindowsForwardRow, ConvertsTheRowFields) {
    MIB_IPFORWARD_ROW2 row{};
    row.DestinationPrefix.Prefix.si_family = AF_INET6;
    // Prefix length 1 with the top bit set describes 8000::/1, the upper half of the IPv6 space.
    row.DestinationPrefix.PrefixLength = 1;
    row.DestinationPrefix.Prefix.Ipv6.sin6_addr.s6_addr[0] = 0x80;
    row.NextHop.si_family = AF_INET6;
    row.NextHop.Ipv6.sin6_addr.s6_addr[0] = 0xfe;
    row.NextHop.Ipv6.sin6_addr.s6_addr[1] = 0x80;
    row.NextHop.Ipv6.sin6_addr.s6_addr[15] = 1;
    // A link-local next hop such as fe80::1 is ambiguous without its scope, so the conversion has
    // to carry this value over.
    row.NextHop.Ipv6.sin6_scope_id = 12;
    row.InterfaceIndex = 12;
    row.InterfaceLuid.Value = 0x0047000000000000ULL;
    row.Metric = 256;
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(3);  // network management
    // NlroManual has the value 0, which is the origin expected below.
    row.Origin = NlroManual;
    auto route = windows::default_route_from_row(row);
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->family, kFamilyIpv6);
    EXPECT_EQ(route->destination.to_string(), "8000::");
    EXPECT_EQ(route->next_hop.to_string(), "fe80::1");
    EXPECT_EQ(route->next_hop_scope_id, 12u);
    EXPECT_EQ(route->interface_luid, 0x0047000000000000ULL);
    EXPECT_EQ(route->protocol, 3);
    EXPECT_EQ(route->origin, 0);

    // The destination stays IPv6 while the next hop turns IPv4; a row that mixes families yields
    // no route.
    row.NextHop.si_family = AF_INET;
    EXPECT_FALSE(windows::default_route_from_row(row));
}

TEST(WindowsRouteQuery, ReportsAFailingOrEmptyAnswer) {
    // ERROR_NOT_ENOUGH_MEMORY is 8, the number at the end of the message.
    EXPECT_EQ(windows::query_default_routes([](MIB_IPFORWARD_TABLE2**) -> DWORD { return ERROR_NOT_ENOUGH_MEMORY; }).error(),
              "GetIpForwardTable2 failed: 8");
    // Success without a table counts as an error, so it cannot be mistaken for a machine that has
    // no default routes.
    EXPECT_EQ(windows::query_default_routes([](MIB_IPFORWARD_TABLE2** table) -> DWORD {
                  *table = nullptr;
                  return NO_ERROR;
              }).error(),
              "GetIpForwardTable2 returned a null table");
}

// Joins the two 32-bit halves of the FILETIME; the cast comes before the shift so that the high
// half is not lost. High 1 and low 2 give 0x100000002.
std::uint64_t creation_time_of(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
    return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

TEST(WindowsProcessIdentity, NamesRunningProcessesOnly) {
    // The result has two layers: the outer one says whether the lookup worked, the inner one holds
    // the creation time if the process is running.
    auto own = windows::process_identity(GetCurrentProcessId());
    ASSERT_TRUE(own.has_value()) << own.error();
    ASSERT_TRUE(own->has_value());
    EXPECT_EQ(**own, creation_time_of(GetCurrentProcess()));
    EXPECT_NE(**own, 0u);

    // An id without a process is a successful lookup with an empty inner value, not an error.
    auto nobody = windows::process_identity(0xFFFFFFF0u);
    ASSERT_TRUE(nobody.has_value()) << nobody.error();
    EXPECT_FALSE(nobody->has_value());
}

TEST(WindowsProcessIdentity, AnExitedProcessIsNotRunningWhileAHandleRemains) {
    wchar_t system[MAX_PATH + 1];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH + 1), 0u);
    std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    // CreateProcessW may write to its command line, so this has to be a modifiable string.
    std::wstring line = L"\"" + cmd + L"\" /c exit 3";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info));
    // The open handle keeps the process object and its id in existence after the exit. It must
    // stay open until the lookup below, or the test would merely repeat the case of an unknown id.
    win32::UniqueHandle process(info.hProcess);
    win32::UniqueHandle thread(info.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    auto identity = windows::process_identity(info.dwProcessId);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_FALSE(identity->has_value());
}

TEST(WindowsDeviceControl, FindsTheToolInTheSystemFolder) {
    EXPECT_TRUE(system_device_control().removal_tool_available());
    // An adapter name that is no network connection key is skipped.
    EXPECT_FALSE(system_device_control().read_pnp_instance_id("{00000000-0000-0000-0000-000000000000}"));
}

TEST(WindowsRemovalTool, CountsOnlyAZeroExitWithinTheLimit) {
    ASSERT_FALSE(kRunAsRemovalTool);
    const std::filesystem::path tool = this_program();
    // The id reaches the tool as read, small letters and all; its output goes nowhere.
    EXPECT_TRUE(run_removal_tool(tool, u"root\\wintun\\0000", 60s));
    // Differs from the accepted id in letter case alone, so the tool ends with 3 and the run
    // counts as failed.
    EXPECT_FALSE(run_removal_tool(tool, u"ROOT\\WINTUN\\0000", 60s));
    // A tool that never ends is stopped at the limit and counts as failed.
    EXPECT_FALSE(run_removal_tool(tool, u"ROOT\\WINTUN\\HANG", 500ms));
    corvent::testing::TempDir dir;
    // The id is the one that succeeds above, so the failure comes from the program that cannot be
    // started.
    EXPECT_FALSE(run_removal_tool(dir / "missing.exe", u"root\\wintun\\0000", 60s));
}

TEST(WindowsSessionClock, ReadsUnixTimeFromTheSystemClock) {
    const auto precise = system_session_clock().unix_now();
    const auto coarse = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops fractions, so a gap of 4.9 seconds still passes. A value left on the FILETIME
    // epoch of 1601 would be off by 11644473600 seconds.
    EXPECT_LT(std::chrono::abs(std::chrono::duration_cast<std::chrono::seconds>(precise - coarse)).count(), 5);
}

TEST(WindowsTunSession, PreparesAndRestoresOnTheRealSystem) {
    corvent::testing::TempDir dir;
    // Declared after `dir`, so the session is destroyed before the folder that holds its journal.
    TunSession session(dir / "tun-journal.json", windows_tun_system());
    ASSERT_TRUE(session.reconcile());
    auto prepared = session.prepare();
    // A conflict depends on the machine, so the test is skipped; any other failure reaches the
    // assertion below and fails it.
    if (!prepared && prepared.error().kind == TunFailureKind::Conflict) {
        GTEST_SKIP() << "this machine has a conflicting adapter: " << prepared.error().message;
    }
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(session.journal()->owner_pid, GetCurrentProcessId());
    // The journal is on disk as soon as prepare succeeds, and a successful restore removes it
    // again.
    EXPECT_TRUE(std::filesystem::exists(dir / "tun-journal.json"));
    // No core ran, so nothing of the session is on the network.
    auto restored = session.restore();
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir / "tun-journal.json"));
}

}  // namespace
}  // namespace corvent::tun
