#pragma once
// "install", "reinstall" and "uninstall": the helper component's operations
// with the checked values, and what the console prints of their result.
#include <ostream>
#include <span>

#include "corvent/helper/install.hpp"
#include "corvent/update/signed_payload.hpp"
#include "ferrydock/cli.hpp"

namespace ferrydock {

// Runs `checked` when it is "install" (`install_service`), "reinstall"
// (`reinstall_service`) or "uninstall" (`uninstall_service`) on `machine`,
// with the configuration, the running executable and "--core-dir" of the
// command and `trusted_keys` for the signed descriptor. Success prints
// nothing (0); a refusal prints its text and a line break on `err` (1). Any
// other command is not one of these: 1 without output.
int run_install_command(const CheckedCommand& checked, helper::InstallMachine& machine,
                        std::span<const corvent::update::TrustedKey> trusted_keys, std::ostream& err);

}  // namespace ferrydock
