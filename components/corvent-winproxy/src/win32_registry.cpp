/*
 * Implements the registry interface on the Win32 API. Win32Registry opens, creates and deletes
 * keys below root_ and hands out Win32Key objects, which hold the handle and work on the values.
 * Names and paths arrive as UTF-8; one that cannot be converted gives kErrorInvalidParameter
 * before Windows is called, and other failures carry the Windows status code. Keys are opened in
 * the 64-bit view, so 32-bit and 64-bit processes see the same ones.
 */
#include "corvent/winproxy/win32_registry.hpp"

#include <optional>
#include <string>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::winproxy {
namespace {

// Asks for no more than the caller needs, so set and delete_value fail on a key opened with Query.
// A value outside the enumeration gets read access only.
REGSAM rights_for(KeyAccess access) {
    switch (access) {
        case KeyAccess::Query:
            return KEY_QUERY_VALUE;
        case KeyAccess::QueryAndSet:
            return KEY_QUERY_VALUE | KEY_SET_VALUE;
        case KeyAccess::Set:
            return KEY_SET_VALUE;
    }
    return KEY_QUERY_VALUE;
}

bool is_string_type(std::uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::unexpected<std::uint32_t> failure(LSTATUS status) { return std::unexpected(static_cast<std::uint32_t>(status)); }

class Win32Key final : public RegistryKey {
public:
    explicit Win32Key(win32::UniqueHKey key) : key_(std::move(key)) {}

    // Asks for the size first, then reads into a buffer of that size, and retries when the value
    // has grown meanwhile.
    RegistryResult<RegistryValue> query(std::string_view name) override {
        const auto wide = utf::to_wide(name);
        if (!wide) return std::unexpected(kErrorInvalidParameter);
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, nullptr, &size);
        // Another program may grow the value between the two calls.
        for (int attempt = 0; status == ERROR_SUCCESS && attempt < 8; ++attempt) {
            std::vector<std::uint8_t> bytes(size);
            status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, bytes.empty() ? nullptr : bytes.data(),
                                      &size);
            if (status == ERROR_SUCCESS) {
                // The value may also have shrunk: with 20 bytes announced and 12 read, the 8
                // unused bytes are cut off.
                bytes.resize(size);
                return RegistryValue{std::move(bytes), type};
            }
            // Windows has put the size now needed into "size", so clearing the status lets the
            // next round allocate enough.
            if (status == ERROR_MORE_DATA) status = ERROR_SUCCESS;
        }
        // ERROR_SUCCESS here means that all eight rounds found the buffer too small, so the caller
        // gets ERROR_MORE_DATA instead of a false success.
        return failure(status == ERROR_SUCCESS ? ERROR_MORE_DATA : status);
    }

    RegistryResult<void> set(std::string_view name, const RegistryValue& value) override {
        const auto wide = utf::to_wide(name);
        if (!wide) return std::unexpected(kErrorInvalidParameter);
        // For a string whose given length leaves out its terminating NUL,
        // Windows looks one unit past the end and stores that NUL too when it
        // finds one. A non-NUL guard unit keeps the stored bytes exactly the
        // given ones, so that a read-back can compare them.
        std::vector<std::uint8_t> bytes = value.bytes;
        if (is_string_type(value.type)) bytes.insert(bytes.end(), {0xFF, 0xFF});
        // The length passed is that of the given bytes, without the guard: a 6-byte string sits in
        // an 8-byte buffer but is stored as 6 bytes.
        const LSTATUS status = RegSetValueExW(key_.get(), wide->c_str(), 0, value.type,
                                              bytes.empty() ? nullptr : bytes.data(),
                                              static_cast<DWORD>(value.bytes.size()));
        if (status != ERROR_SUCCESS) return failure(status);
        return {};
    }

    RegistryResult<void> delete_value(std::string_view name) override {
        const auto wide = utf::to_wide(name);
        if (!wide) return std::unexpected(kErrorInvalidParameter);
        const LSTATUS status = RegDeleteValueW(key_.get(), wide->c_str());
        if (status != ERROR_SUCCESS) return failure(status);
        return {};
    }

    // Windows writes registry changes to disk lazily; this waits until they are there, so that
    // they outlast a sudden power loss.
    RegistryResult<void> flush() override {
        const LSTATUS status = RegFlushKey(key_.get());
        if (status != ERROR_SUCCESS) return failure(status);
        return {};
    }

private:
    win32::UniqueHKey key_;
};

}  // namespace

RegistryResult<std::unique_ptr<RegistryKey>> Win32Registry::open_key(std::string_view path, KeyAccess access) {
    const auto wide = utf::to_wide(path);
    if (!wide) return std::unexpected(kErrorInvalidParameter);
    win32::UniqueHKey key;
    const LSTATUS status = RegOpenKeyExW(root_, wide->c_str(), 0, rights_for(access) | KEY_WOW64_64KEY, key.put());
    if (status != ERROR_SUCCESS) return failure(status);
    return std::make_unique<Win32Key>(std::move(key));
}

// Opens the key if it already exists and keeps its values. The caller is not told which of the two
// happened.
RegistryResult<std::unique_ptr<RegistryKey>> Win32Registry::create_key(std::string_view path) {
    const auto wide = utf::to_wide(path);
    if (!wide) return std::unexpected(kErrorInvalidParameter);
    win32::UniqueHKey key;
    const LSTATUS status = RegCreateKeyExW(root_, wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return failure(status);
    return std::make_unique<Win32Key>(std::move(key));
}

RegistryResult<void> Win32Registry::delete_tree(std::string_view path) {
    // The parent is opened in the 64-bit view; RegDeleteTreeW then removes
    // the child with everything below it.
    const std::size_t slash = path.rfind('\\');
    const std::string_view parent_path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto wide_parent = utf::to_wide(parent_path);
    const auto wide_leaf = utf::to_wide(leaf);
    // A path that is empty or ends in a backslash has no leaf. It is refused so that the deletion
    // cannot fall on the contents of the parent.
    if (!wide_parent || !wide_leaf || wide_leaf->empty()) return std::unexpected(kErrorInvalidParameter);

    win32::UniqueHKey parent;
    const LSTATUS opened = RegOpenKeyExW(
        root_, wide_parent->c_str(), 0,
        DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, parent.put());
    if (opened != ERROR_SUCCESS) return failure(opened);
    const LSTATUS deleted = RegDeleteTreeW(parent.get(), wide_leaf->c_str());
    if (deleted != ERROR_SUCCESS) return failure(deleted);
    return {};
}

}  // namespace corvent::winproxy
