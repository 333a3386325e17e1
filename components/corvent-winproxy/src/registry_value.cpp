#include "corvent/winproxy/registry.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::winproxy {
namespace {

template <typename Number>
std::vector<std::uint8_t> little_endian(Number number) {
    std::vector<std::uint8_t> bytes(sizeof(Number));
    for (std::size_t i = 0; i < sizeof(Number); ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return bytes;
}

}  // namespace

RegistryValue RegistryValue::dword(std::uint32_t number) { return {little_endian(number), kRegDword}; }

RegistryValue RegistryValue::qword(std::uint64_t number) { return {little_endian(number), kRegQword}; }

RegistryValue RegistryValue::text(std::string_view utf8) {
    // The texts written here are endpoint texts and registry texts read back
    // earlier, both valid UTF-8; U+FFFD stands in for anything else rather
    // than writing a truncated value.
    const std::u16string units = utf::utf8_to_utf16(utf8).value_or(u"\uFFFD");
    std::vector<std::uint8_t> bytes;
    bytes.reserve((units.size() + 1) * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return {std::move(bytes), kRegSz};
}

}  // namespace corvent::winproxy
