#pragma once
// The bundle file seam over std::filesystem, for the host's native build only (the client reaches the bundles
// through the Win32 seam): links are reported and never followed, a file is flushed to disk when finished.
#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle_host {

bundle::BundleFiles& portable_bundle_files();

}  // namespace corvent::bundle_host
