// What the helper takes from the machine: the current user and the program data folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "corvent/base/utf.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/sid.hpp"
#include "corvent/helper/windows_path.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace corvent::helper {
namespace {

// Asks the running machine for the user's SID and the program data folder, so the tests check form
// and stability and not fixed values. They need an account that is_user_account_sid accepts. The
// folder is read once, then again while ScopedVariable overrides the environment, and has to stay
// the same.
TEST(CurrentUserSid, IsAPlainSidOfAPersonsAccount) {
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid) << sid.error().display();
    EXPECT_TRUE(is_plain_sid(*sid)) << *sid;
    EXPECT_TRUE(is_user_account_sid(*sid)) << *sid;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        // An unset and an empty variable both give length 0, so either one is removed again at the
        // end.
        if (length > 0 && length < 32768) old_ = std::wstring(buffer, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name has to outlive the object, as a literal does.
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

TEST(ProgramData, IsTheMachinesFolderWhateverTheEnvironmentSays) {
    const auto folder = program_data_dir();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(is_absolute_windows_path(utf::path_to_utf8(*folder))) << utf::path_to_utf8(*folder);

    for (const wchar_t* value : {L"C:\\Users\\Public\\Elsewhere", L"relative", L""}) {
        const ScopedVariable variable(L"ProgramData", value);
        const auto again = program_data_dir();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *folder);
    }
}

}  // namespace
}  // namespace corvent::helper
