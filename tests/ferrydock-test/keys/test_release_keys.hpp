#pragma once
// The trusted-key table of the test build and the test client: the one test
// release key, from the stand-in operator's material, under the release
// key's id. Never linked into anything shipped.
#include <span>

#include "corvent/update/signed_payload.hpp"

namespace ferrydock::testing {

std::span<const corvent::update::TrustedKey> test_release_keys();

}  // namespace ferrydock::testing
