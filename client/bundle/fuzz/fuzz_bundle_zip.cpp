// Feeds arbitrary bytes to package unpacking as "payload.zip" on the in-memory
// file seam, into an empty destination. The first byte may make one step of
// the seam fail (the destination refusing a folder or a write). Beyond "no
// crash": nothing is written outside the destination, no written file is
// larger than the file limit, and the total stays within the total limit.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target corvent_bundle_zip_fuzz
//   build/fuzz/client/bundle/fuzz/corvent_bundle_zip_fuzz <corpus-copy> client/bundle/fuzz/bundle-zip/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvent/bundle/package_extract.hpp"
#include "corvent/bundle/testing/in_memory_files.hpp"

namespace {

using namespace corvent;

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bundle::testing::InMemoryFiles files;
    files.put_file("C:/z/payload.zip", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    (void)files.create_directories("C:/z/out");
    // 0 to 15: no failing step; otherwise the step that fails.
    if (const unsigned step = data[0] % 64; step >= 16) files.fail_step(step - 15);
    (void)bundle::extract_bundle_zip(files, "C:/z/payload.zip", "C:/z/out");

    std::uint64_t total = 0;
    for (const auto& entry : files.tree("C:/z")) {
        require(entry == "payload.zip" || entry == "out" || entry.starts_with("out/"));
        const auto content = files.content("C:/z/" + entry);
        if (!content || entry == "payload.zip") continue;
        require(content->size() <= bundle::PackageLimits::kFileBytes + 1);
        total += content->size();
    }
    require(total <= bundle::PackageLimits::kTotalBytes + 1);
    return 0;
}
