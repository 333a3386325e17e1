// The data protector of this machine: DPAPI for the current user.
#include <windows.h>
#include <dpapi.h>

#include <limits>

#include "corvent/base/win32_handle.hpp"
#include "corvent/runtime/data_protector.hpp"

namespace corvent::runtime {
namespace {

// Runs one of the two calls and copies its LocalAlloc'ed result into wiped memory.
std::expected<secret::SecretBytes, OsError> run(std::span<const std::uint8_t> input, const char* call,
                                                bool protecting) {
    // The blob length is a DWORD. Without this check an input of 4294967297 bytes would be cut to
    // a length of 1 and only its first byte processed.
    if (input.size() > std::numeric_limits<DWORD>::max()) return std::unexpected(os_error_from_code(ERROR_INVALID_DATA, call));
    // DATA_BLOB has no const form, hence the cast; both calls only read their input.
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{};
    // With the UI forbidden a call that would need a prompt fails instead of waiting for one.
    const BOOL ok = protecting
                        ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::unexpected(last_os_error(call));
    // Takes ownership before the copy, so the block is freed even if the allocation below throws.
    const win32::UniqueLocalMemory owner(out.pbData);
    secret::SecretBytes result(out.pbData, out.pbData + out.cbData);
    // Wiped while the block is still owned, because freeing it would not clear the bytes.
    secret::wipe_bytes(out.pbData, out.cbData);
    return result;
}

class Win32DataProtector final : public DataProtector {
public:
    std::expected<secret::SecretBytes, OsError> protect(std::span<const std::uint8_t> value) override {
        return run(value, "CryptProtectData", true);
    }
    std::expected<secret::SecretBytes, OsError> unprotect(std::span<const std::uint8_t> blob) override {
        return run(blob, "CryptUnprotectData", false);
    }
};

}  // namespace

DataProtector& system_data_protector() {
    // Created on the first call and shared by all callers; it has no state of its own.
    static Win32DataProtector protector;
    return protector;
}

}  // namespace corvent::runtime
