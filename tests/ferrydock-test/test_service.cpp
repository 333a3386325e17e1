/*
 * Creates, drives and removes a real Windows service for one test. The constructor derives an
 * identity from a fresh brand and the ProgramData folder that services see, then fills the install
 * folder; register_service creates the service, and start, status and wait_for_state work on the
 * handle it stored. Before registration start returns false and status is empty. The services'
 * ProgramData folder is found once per process with a throwaway cmd.exe service, falling back to
 * this program's own folder when that gives no usable answer.
 */
#include "test_service.hpp"

#include <random>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/helper_config.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace ferrydock::testing {
namespace {

std::string fresh_brand() {
    std::random_device random;
    // Eight hex digits and the terminating zero. The padding keeps brands equally long: 0x1a2b
    // gives "t-00001a2b".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    return std::string("t-") + hex;
}

corvent::helper::HelperIdentity fresh_identity() {
    return corvent::helper::HelperIdentity::from_brand(fresh_brand(), service_program_data()).value();
}

std::wstring system_folder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length);
}

// Registers and starts a service that is only cmd.exe writing its own
// "ProgramData=..." line into `report`; removes it again. (Not %ProgramData%
// in the command: the service manager expands that with its own environment
// before the service's is made.)
void run_environment_probe(SC_HANDLE manager, const std::filesystem::path& report) {
    const std::wstring name = corvent::utf::to_wide(fresh_brand() + "-environment").value();
    // "set ProgramData" prints matching variables as name=value, which is the form
    // discover_service_program_data searches for. The quotes keep paths with spaces in one piece.
    const std::wstring command = L"\"" + system_folder() + L"\\cmd.exe\" /c set ProgramData>\"" +
                                 report.wstring() + L"\"";
    corvent::win32::UniqueServiceHandle probe(CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                                             nullptr, nullptr, nullptr));
    if (!probe) return;
    // cmd.exe never reports to the service manager: the start fails, after
    // cmd.exe has run.
    StartServiceW(probe.get(), 0, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        std::error_code missing;
        const auto size = std::filesystem::file_size(report, missing);
        // The redirection creates the file before anything is written to it, so its mere existence
        // is not enough. After 60 seconds the loop gives up and the service is still deleted.
        if (!missing && size > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This only marks the service for deletion; it goes when its last handle closes, which for
    // this one is at the return.
    DeleteService(probe.get());
}

std::filesystem::path discover_service_program_data() {
    const auto own = corvent::helper::program_data_dir().value();
    corvent::win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const auto report = std::filesystem::temp_directory_path() / (fresh_brand() + "-program-data.txt");
    // Without full access to the service manager the probe is skipped, no report exists, and the
    // function returns its own folder.
    if (manager) run_environment_probe(manager.get(), report);
    auto text = corvent::files::read_file(report);
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
    if (!text) return own;
    const std::string prefix = "ProgramData=";
    const auto start = text->find(prefix);
    if (start == std::string::npos) return own;
    std::string value = text->substr(start + prefix.size());
    // Drops the line end and whatever follows: "C:\ProgramData\r\n" becomes "C:\ProgramData". With
    // no line end, find_first_of gives npos and the whole text stays.
    value = value.substr(0, value.find_first_of("\r\n"));
    const auto folder = corvent::helper::program_data_dir_from(value);
    return folder ? *folder : own;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Closes the file on return. It is opened without sharing, so nobody else can read it before
    // then.
    corvent::win32::UniqueHandle owner(file);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

std::filesystem::path service_program_data() {
    // Finding the folder costs a service start and up to a minute, so it happens on the first call
    // only, and all identities made here share the result.
    static const std::filesystem::path folder = discover_service_program_data();
    return folder;
}

std::filesystem::path own_image() { return corvent::helper::process_image_path(GetCurrentProcessId()).value(); }

std::filesystem::path test_build() { return own_image().parent_path() / L"bin" / L"ferrydock.exe"; }

// installed_copy_ is built from identity_, so identity_ must stay declared first in the class.
TestService::TestService() : identity_(fresh_identity()), installed_copy_(identity_.install_dir / L"ferrydock.exe") {
    std::filesystem::create_directories(identity_.install_dir);
    // copy_file throws if the target already exists; the fresh brand makes its folder a new one.
    std::filesystem::copy_file(test_build(), installed_copy_);
    const auto config =
        corvent::helper::HelperConfig::create(corvent::helper::current_user_sid().value(), own_image()).value();
    write_text(identity_.install_dir / L"helper.json", config.to_pretty_json());
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

TestService::~TestService() {
    if (service_) {
        SERVICE_STATUS status{};
        // Fails harmlessly if the service is not running; the wait then finds it stopped at once.
        // Stopping comes before the folder is removed because Windows does not delete the image of
        // a running process.
        ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
        wait_for_state(SERVICE_STOPPED, std::chrono::seconds(30));
        DeleteService(service_.get());
        // The service manager removes a deleted service only after its handles are closed.
        service_.reset();
    }
    (void)corvent::files::remove_tree(identity_.install_dir.parent_path());
}

// Meant to be called once per object: the name follows from the brand, and CreateServiceW refuses
// a name that is already registered. An empty manager_ also ends in false.
bool TestService::register_service(const std::filesystem::path& binary) {
    const std::string command_line = corvent::process::quote_command_line(
        {corvent::utf::path_to_utf8(binary), "service", "--brand", identity_.brand});
    const auto name = corvent::utf::to_wide(identity_.service_name).value();
    const auto display = corvent::utf::to_wide(identity_.display_name).value();
    const auto path = corvent::utf::to_wide(command_line).value();
    service_.reset(CreateServiceW(manager_.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    return static_cast<bool>(service_);
}

// True means that the service manager accepted the start, not that the service is running yet; use
// wait_for_state for that.
bool TestService::start() { return service_ && StartServiceW(service_.get(), 0, nullptr); }

std::optional<SERVICE_STATUS> TestService::status() {
    SERVICE_STATUS status{};
    if (!service_ || !QueryServiceStatus(service_.get(), &status)) return std::nullopt;
    return status;
}

// Looks at least once, even with a bound of zero. When time runs out it returns the last status,
// which may show another state, so callers must compare dwCurrentState and not rely on
// has_value().
std::optional<SERVICE_STATUS> TestService::wait_for_state(DWORD state, std::chrono::seconds bound) {
    const auto limit = std::chrono::steady_clock::now() + bound;
    std::optional<SERVICE_STATUS> last;
    do {
        last = status();
        if (last && last->dwCurrentState == state) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < limit);
    return last;
}

}  // namespace ferrydock::testing
