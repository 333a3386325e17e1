/*
 * Formats the current call stack as text, one numbered line per frame with the module's file name
 * and the offset inside it. The capture collects raw addresses first, then module_of resolves each
 * one and hands back the load base that the offset is measured from.
 */
#include "corvent/client/app/backtrace.hpp"

#include <windows.h>

#include <array>
#include <cstdio>

#include "corvent/base/utf.hpp"

namespace corvent::client::app {
namespace {

// On failure returns "?" and leaves base untouched, so the caller's 0 marks the module as unknown
// and suppresses the offset.
std::string module_of(void* address, std::uintptr_t& base) {
    HMODULE module = nullptr;
    // The reference count is not raised, so the handle must not be freed here.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) || module == nullptr) return "?";
    base = reinterpret_cast<std::uintptr_t>(module);
    std::array<wchar_t, MAX_PATH> path{};
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    std::wstring_view name(path.data(), length);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    return utf::from_wide(name);
}

}  // namespace

std::string capture_backtrace(int skip) noexcept {
    try {
        std::array<void*, 62> frames{};
        // The extra 1 skips this function's own frame; skipped frames take no room in the array.
        const USHORT count = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(frames.size()),
                                                      frames.data(), nullptr);
        std::string text;
        for (USHORT i = 0; i < count; ++i) {
            std::uintptr_t base = 0;
            const std::string module = module_of(frames[i], base);
            const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) - base;
            std::array<char, 40> number{};
            std::snprintf(number.data(), number.size(), "+0x%llx", static_cast<unsigned long long>(offset));
            text += "  " + std::to_string(i) + ": " + module + (base != 0 ? number.data() : "") + "\n";
        }
        if (!text.empty()) text.pop_back();
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace corvent::client::app
