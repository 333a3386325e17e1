// Times a program's start until a top-level window of a given class exists,
// then (optionally) waits a second and reads the program's private bytes,
// and ends it. Prints "window_ms=<ms> private_bytes=<n>".
//
// Usage: window_timer <window class> <settle ms> <program> [arguments...]
// LOCALAPPDATA for the program may be set with CORVENT_BENCH_LOCALAPPDATA.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double now_ms() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring quoted_command_line(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i) {
        if (!line.empty()) line += L' ';
        line += L'"';
        line += argv[i];
        line += L'"';
    }
    return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: window_timer <window class> <settle ms> <program> [arguments...]\n", stderr);
        return 2;
    }
    if (const wchar_t* local = _wgetenv(L"CORVENT_BENCH_LOCALAPPDATA")) SetEnvironmentVariableW(L"LOCALAPPDATA", local);
    const int settle_ms = _wtoi(argv[2]);
    std::wstring command_line = quoted_command_line(argc, argv, 3);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const double started = now_ms();
    if (!CreateProcessW(argv[3], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 1;
    }
    double window_ms = -1;
    while (window_ms < 0) {
        if (FindWindowW(argv[1], nullptr) != nullptr) window_ms = now_ms() - started;
        else if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
        else Sleep(0);
    }
    SIZE_T private_bytes = 0;
    SIZE_T working_set = 0;
    if (window_ms >= 0 && settle_ms > 0) {
        Sleep(static_cast<DWORD>(settle_ms));
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
            // Wine reports the commit charge as PagefileUsage and may leave PrivateUsage empty.
            private_bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
            working_set = counters.WorkingSetSize;
        }
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("window_ms=%.1f private_bytes=%llu working_set=%llu\n", window_ms,
                static_cast<unsigned long long>(private_bytes), static_cast<unsigned long long>(working_set));
    return window_ms >= 0 ? 0 : 1;
}
