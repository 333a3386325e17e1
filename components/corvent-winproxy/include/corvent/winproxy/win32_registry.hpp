#pragma once
// The registry backend on the real Windows registry, always in the 64-bit
// view. Windows only.
#ifdef _WIN32
#include <windows.h>

#include "corvent/winproxy/registry.hpp"

namespace corvent::winproxy {

class Win32Registry final : public Registry {
public:
    explicit Win32Registry(HKEY root = HKEY_CURRENT_USER) : root_(root) {}

    RegistryResult<std::unique_ptr<RegistryKey>> open_key(std::string_view path, KeyAccess access) override;
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
    RegistryResult<void> delete_tree(std::string_view path) override;

private:
    HKEY root_;
};

}  // namespace corvent::winproxy
#endif
