// The elevated start: one contract for the recorded prompt and the shell's
// "runas" (under Wine it starts at once, without a prompt), and, on Windows,
// the real start of the client's checked copy of the service.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/client_runtime/elevated_start.hpp"
#include "corvent/client_runtime/testing/recording_elevated_starter.hpp"
#include "corvent/testing/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "bundle_documents.hpp"
#include "corvent/base/json.hpp"
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/helper/payload_files.hpp"
#endif

namespace corvent::client_runtime {
namespace elevated_start_test {

// The recording program ends with this code; the double is told the same.
constexpr std::uint32_t kRecorderExit = 2;

// Holds a function that returns a reference, because the starters are polymorphic objects that
// live elsewhere and can't be stored in the table by value.
struct StarterUnderTest {
    const char* name;
    std::function<ElevatedStarter&()> starter;
    std::filesystem::path program;
};

std::vector<StarterUnderTest> starters_under_test() {
    // Static because the lambda below hands out a reference to it after this function has
    // returned; a static local needs no capture.
    static testing::RecordingElevatedStarter recorded;
    // The contract test starts each starter twice, once kept and once unkept, so two outcomes are
    // scripted.
    recorded.script({testing::ElevatedOutcome::exited(kRecorderExit), testing::ElevatedOutcome::exited(kRecorderExit)});
    std::vector<StarterUnderTest> out{{"recorded prompt", [] () -> ElevatedStarter& { return recorded; }, "recorder.exe"}};
#ifdef _WIN32
    out.push_back({"shell runas", [] () -> ElevatedStarter& { return system_elevated_starter(); },
                   std::filesystem::path(CORVENT_ELEVATION_RECORDER).make_preferred()});
#endif
    return out;
}

// The two starts differ in the record's second argument and in the last field of ElevatedStart,
// which says whether the caller keeps the process. Both must succeed; the kept one gives a process
// to wait for, the other a null pointer.
TEST(ElevatedStartContract, AKeptProcessGivesItsExitCodeAndOtherwiseNoneComesBack) {
    corvent::testing::TempDir dir;
    for (const auto& under_test : starters_under_test()) {
        // The recorder writes to the file named by its first argument, so the record path has to
        // come first.
        const std::string record = utf::path_to_utf8((dir.path() / "record.json").make_preferred());
        auto kept = under_test.starter().start(
            ElevatedStart{under_test.program, elevation_parameters({record, "a"}), true, true});
        ASSERT_TRUE(kept) << under_test.name << ": " << kept.error().os.display();
        ASSERT_NE(*kept, nullptr) << under_test.name;
        // From the real recorder, 2 also means that the arguments were split and the file was
        // written: it ends with 3 when it gets no argument and with 4 when writing fails.
        EXPECT_EQ((*kept)->wait_for_exit_code(), kRecorderExit) << under_test.name;
        auto unkept = under_test.starter().start(
            ElevatedStart{under_test.program, elevation_parameters({record, "b"}), true, false});
        ASSERT_TRUE(unkept) << under_test.name;
        // Success with a null pointer is a valid result, so a caller has to look at the pointer as
        // well as at the expected.
        EXPECT_EQ(*unkept, nullptr) << under_test.name;
    }
}

#ifdef _WIN32

// Binary mode matters because this also reads the executable whose bytes go into the descriptor;
// text mode on Windows would alter line ends. A file that can't be opened gives an empty string.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing or malformed record becomes a default value, so the failure shows in the caller's
// comparison.
json::Json recorded_arguments(const std::filesystem::path& record) {
    auto parsed = json::parse_strict(read_text(record));
    return parsed ? *parsed : json::Json();
}

TEST(ShellRunas, TheProgramGetsEveryArgumentIntact) {
    corvent::testing::TempDir dir;
    const auto record = (dir.path() / "record.json").make_preferred();
    // Each awkward argument needs its own quoting: a blank needs quotes, the path's last backslash
    // must not escape its closing quote, the empty one must survive as "", and an inner quote must
    // be escaped. "tail" shows that none of them swallowed what follows.
    const std::vector<std::string> arguments{utf::path_to_utf8(record), "plain", "with blank", "C:\\Program Files\\H\\",
                                             "", "quote\"inside", "tail"};
    auto started = system_elevated_starter().start(ElevatedStart{
        std::filesystem::path(CORVENT_ELEVATION_RECORDER).make_preferred(), elevation_parameters(arguments), true, true});
    ASSERT_TRUE(started) << started.error().os.display();
    ASSERT_NE(*started, nullptr);
    EXPECT_EQ((*started)->wait_for_exit_code(), kRecorderExit);
    // The recorder leaves out its first argument, the record path, so the expected list starts at
    // the second.
    const json::Json expected(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    EXPECT_EQ(recorded_arguments(record), expected);
}

TEST(ShellRunas, AMissingProgramIsAFailedStart) {
    corvent::testing::TempDir dir;
    auto started = system_elevated_starter().start(ElevatedStart{dir.path() / "absent.exe", "", true, true});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ElevatedStartError::Kind::Failed);
    EXPECT_EQ(started.error().os.call, "ShellExecuteExW");
}

// Tries what another program would do to the file while the prompt is
// open, then lets the shell start it.
class ProbingStarter final : public ElevatedStarter {
public:
    // Zero means that the attempt succeeded, so a held file must leave both fields non-zero.
    std::uint32_t write_error = 0;
    std::uint32_t rename_error = 0;

    // The attempts come before the real start, at the moment when the caller has to be holding the
    // file.
    std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> start(const ElevatedStart& request) override {
        // The request allows every kind of sharing and opens an existing file, so a sharing
        // violation comes from how the other handle was opened and not from this one.
        const HANDLE writer = CreateFileW(request.file.wstring().c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (writer == INVALID_HANDLE_VALUE) write_error = GetLastError();
        else CloseHandle(writer);
        const auto renamed = request.file.wstring() + L".moved";
        // Renaming needs delete access to the file. If it works, the file is moved back, so the
        // start below still finds it under its own path.
        if (!MoveFileExW(request.file.wstring().c_str(), renamed.c_str(), 0)) rename_error = GetLastError();
        else MoveFileExW(renamed.c_str(), request.file.wstring().c_str(), 0);
        return system_elevated_starter().start(request);
    }
};

TEST(ShellRunas, TheCheckedCopyIsHeldUntilTheShellStartedIt) {
    corvent::testing::TempDir dir;
    const auto helper_dir = dir.path() / "resources" / "helper";
    std::filesystem::create_directories(helper_dir);
    const auto helper_exe = (helper_dir / "ferrydock.exe").make_preferred();
    std::filesystem::copy_file(std::filesystem::path(CORVENT_ELEVATION_RECORDER), helper_exe);
    const helper::test::TestSigner signer;
    // Built from the bytes of the copied program, so the copy has to exist first. The brand is set
    // before the bundle file is made from the descriptor, and it matches the one given to
    // run_elevated_helper.
    auto descriptor = helper::test::descriptor(1, read_text(helper_exe));
    descriptor["brand"] = "elevtest";
    // The temporary stream closes at the end of this statement, so the bundle file is complete
    // before the helper run reads it.
    std::ofstream(helper_dir / "bundle.sig.json", std::ios::binary) << helper::test::bundle_file(signer, descriptor);
    const auto keys = signer.keys();
    ProbingStarter probing;
    HelperCommandSystem system;
    system.starter = &probing;
    system.files = &helper::system_payload_files();
    system.trusted_keys = keys;
    const auto record = (dir.path() / "record.json").make_preferred();
    // The copied recorder plays the helper: it takes the record path for itself and writes down
    // the remaining two arguments, which are compared at the end.
    const auto code = run_elevated_helper(system, helper_exe, "elevtest", {utf::path_to_utf8(record), "--brand", "elevtest"});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, kRecorderExit);
    // Both attempts fail with a sharing violation while the start itself succeeds, so the hold
    // shuts out writing and renaming but still lets the program be run.
    EXPECT_EQ(probing.write_error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(probing.rename_error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(recorded_arguments(record), json::Json(std::vector<std::string>{"--brand", "elevtest"}));
}

#endif

}  // namespace elevated_start_test
}  // namespace corvent::client_runtime
