/*
 * Formats the current call stack as text, one numbered line per frame with the module's file name
 * and the offset inside it. Offsets from the load base stay comparable between runs that load a
 * module at different addresses.
 */
#include "corvent/client/app/backtrace.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace corvent::client::app {

std::string capture_backtrace(int skip) noexcept {
    try {
        std::array<void*, 64> frames{};
        const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
        std::string text;
        // Frame 0 is this function, hence the extra 1; n restarts the printed numbering at 0.
        for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
            Dl_info info{};
            std::string module = "?";
            std::uintptr_t base = 0;
            if (::dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr) {
                std::string_view name(info.dli_fname);
                if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
                module = std::string(name);
                base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            }
            std::array<char, 40> number{};
            // An address of 0x7f0000001234 in a module based at 0x7f0000000000 prints +0x1234;
            // without a base the offset is left out.
            std::snprintf(number.data(), number.size(), "+0x%llx",
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) - base));
            text += "  " + std::to_string(n) + ": " + module + (base != 0 ? number.data() : "") + "\n";
        }
        if (!text.empty()) text.pop_back();
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace corvent::client::app
