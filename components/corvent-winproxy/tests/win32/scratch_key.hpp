#pragma once
// A fresh key under HKEY_CURRENT_USER\Software for one test, removed with
// everything below it afterwards, so tests never touch real settings.
#include <windows.h>

#include <string>

#include "corvent/base/uuid.hpp"
#include "corvent/winproxy/win32_registry.hpp"

namespace corvent::winproxy {

class ScratchKey {
public:
    ScratchKey() : path_("Software\\CorventTest-" + uuid::new_v4()) {}
    ~ScratchKey() { (void)registry_.delete_tree(path_); }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    Win32Registry& registry() { return registry_; }
    const std::string& path() const { return path_; }

private:
    Win32Registry registry_;
    std::string path_;
};

}  // namespace corvent::winproxy
