#pragma once
// Pins the file of every rule and proxy provider into the run directory's
// "providers" folder, under a name derived only from the provider's name.
#include <expected>

#include "corvent/helper/profile_sanitizer.hpp"
#include "corvent/profile/yaml_node.hpp"

namespace corvent::helper {

// Refuses "file" providers; gives every "http" provider and every provider
// with a "path" the path "./providers/<section>/<FNV-1a of its name>.yaml".
std::expected<void, SanitizeError> pin_provider_files(profile::Node& root);

}  // namespace corvent::helper
