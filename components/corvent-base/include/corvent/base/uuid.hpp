#pragma once
#include <string>

namespace corvent::uuid {

// A random (version 4, RFC 4122 variant) UUID in its lower-case hyphenated
// 36-character form.
std::string new_v4();

}  // namespace corvent::uuid
