#pragma once
// The slice of the Windows registry that the system-proxy backend uses: keys
// below one root, named by backslash-separated paths, holding raw values.
// Failures are Win32 error codes so that every implementation reports the
// same conditions the same way.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::winproxy {

// Registry type numbers.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Win32 error codes the backend tells apart.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBadFileType = 222;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;

// A key or value that does not exist.
constexpr bool is_missing(std::uint32_t code) { return code == kErrorFileNotFound || code == kErrorPathNotFound; }

// A raw value: its bytes exactly as stored and its type number.
struct RegistryValue {
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = 0;

    bool operator==(const RegistryValue&) const = default;

    static RegistryValue dword(std::uint32_t number);  // 4 bytes little-endian, REG_DWORD
    static RegistryValue qword(std::uint64_t number);  // 8 bytes little-endian, REG_QWORD
    static RegistryValue text(std::string_view utf8);  // UTF-16LE plus one NUL unit, REG_SZ
};

template <typename T>
using RegistryResult = std::expected<T, std::uint32_t>;

// The rights a key is opened with (always in the 64-bit view).
enum class KeyAccess {
    Query,        // KEY_QUERY_VALUE
    QueryAndSet,  // KEY_QUERY_VALUE | KEY_SET_VALUE
    Set,          // KEY_SET_VALUE
};

class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    virtual RegistryResult<RegistryValue> query(std::string_view name) = 0;
    virtual RegistryResult<void> set(std::string_view name, const RegistryValue& value) = 0;
    virtual RegistryResult<void> delete_value(std::string_view name) = 0;
    virtual RegistryResult<void> flush() = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    virtual RegistryResult<std::unique_ptr<RegistryKey>> open_key(std::string_view path, KeyAccess access) = 0;
    // Creates the key (and any missing parents) as non-volatile, or opens it
    // when it exists; the handle has all rights.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> create_key(std::string_view path) = 0;
    // Removes the key with all its values and subkeys; a missing key fails
    // with ERROR_FILE_NOT_FOUND.
    virtual RegistryResult<void> delete_tree(std::string_view path) = 0;
};

}  // namespace corvent::winproxy
