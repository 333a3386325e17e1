#pragma once
// Whether the current process runs with an elevated token.
namespace corvent::client_runtime {

// False when the token cannot be opened or asked; always false off Windows.
bool is_process_elevated();

}  // namespace corvent::client_runtime
