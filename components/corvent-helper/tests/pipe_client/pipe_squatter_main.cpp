// A process that takes the helper pipe's name while the service is not there,
// for the tests of the client's server check. Never answers; records what
// clients send. Windows only, never shipped.
//   pipe_squatter PIPE RECORD SECONDS
// Creates the named pipe PIPE (failing when another server holds the name),
// then prints one line per event on standard output:
//   ready              clients can open the pipe
//   connected          a client opened it
//   closed             that client has gone
//   error CALL CODE    a call failed; the squatter stops accepting
// Every byte a client sends is appended to the file RECORD, created empty at
// the start. Ends after SECONDS, or when it is killed.
#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvent/base/win32_handle.hpp"

namespace {

using corvent::win32::UniqueHandle;

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i) out.emplace_back(wide[i]);
    LocalFree(wide);
    return out;
}

std::mutex output_mutex;

// One event line on standard output.
void say(std::string_view event) {
    const std::string line = std::string(event) + "\n";
    const std::lock_guard lock(output_mutex);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Reports the calling thread's last error.
void fail(std::string_view call) {
    const DWORD code = GetLastError();
    say("error " + std::string(call) + " " + std::to_string(code));
}

class Squatter {
public:
    Squatter(std::wstring pipe_name, UniqueHandle record)
        : pipe_name_(std::move(pipe_name)), record_(std::move(record)) {}

    UniqueHandle create_instance(bool first) const {
        return UniqueHandle(CreateNamedPipeW(pipe_name_.c_str(),
                                             PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
    }

    // Each connection is read on its own thread while the next instance
    // waits for the next client.
    void accept(UniqueHandle pipe) {
        for (;;) {
            // A client may have opened the instance, or even come and gone,
            // before this call: it is a connection all the same.
            const bool connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
                                   GetLastError() == ERROR_NO_DATA;
            if (!connected) return fail("ConnectNamedPipe");
            say("connected");
            UniqueHandle next = create_instance(false);
            std::thread([this, served = std::move(pipe)] { record(served.get()); }).detach();
            if (!next) return fail("CreateNamedPipeW");
            pipe = std::move(next);
        }
    }

private:
    // Until the client closes its end.
    void record(HANDLE pipe) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || GetLastError() == ERROR_MORE_DATA) {
            const std::lock_guard lock(mutex_);
            DWORD written = 0;
            WriteFile(record_.get(), buffer, got, &written, nullptr);
        }
        say("closed");
    }

    std::wstring pipe_name_;
    UniqueHandle record_;
    std::mutex mutex_;
};

}  // namespace

int main() {
    const auto args = arguments();
    if (args.size() != 4) {
        const std::string_view usage = "usage: pipe_squatter PIPE RECORD SECONDS\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), usage.data(), static_cast<DWORD>(usage.size()), &written, nullptr);
        return 2;
    }
    const DWORD seconds = std::stoul(args[3]);
    UniqueHandle record(CreateFileW(args[2].c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!record) {
        fail("CreateFileW");
        return 1;
    }
    // Lives until the process ends: the threads reading connections use it.
    auto* squatter = new Squatter(args[1], std::move(record));
    UniqueHandle first = squatter->create_instance(true);
    if (!first) {
        fail("CreateNamedPipeW");
        return 1;
    }
    say("ready");
    std::thread([squatter, pipe = std::move(first)]() mutable { squatter->accept(std::move(pipe)); }).detach();
    Sleep(seconds * 1000);
    // Ends the reading threads with the process, without running destructors
    // under them.
    ExitProcess(0);
}
