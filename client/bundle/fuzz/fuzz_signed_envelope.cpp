// Feeds arbitrary bytes to the signed envelope and to the bundle documents that
// arrive in it. The first byte picks the reader (a row of kReaders; a new
// document is one more row); the rest is its input. The raw row reads the
// bytes as an envelope; the document rows take them as a payload text and
// sign it with this run's key first, so the payload readers are reached.
// Beyond "no crash": what a reader accepts keeps that reader's own rules.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target corvent_signed_envelope_fuzz
//   build/fuzz/client/bundle/fuzz/corvent_signed_envelope_fuzz <corpus-copy> \
//       client/bundle/fuzz/signed-envelope/corpus -dict=client/bundle/fuzz/signed-envelope/json.dict
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/bundle/bundle_path.hpp"
#include "corvent/bundle/testing/in_memory_files.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/update/installer_download.hpp"
#include "corvent/update/signed_manifest.hpp"
#include "corvent/update/testing/test_signer.hpp"

namespace {

using namespace corvent;

constexpr std::string_view kDownloadHost = "download.test";

void require(bool holds) {
    if (!holds) std::abort();
}

bool lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

struct Run {
    update::testing::TestSigner signer;
    std::vector<update::TrustedKey> keys = signer.only_trusted_as(update::kUiBundleKeyId);
    bundle::testing::InMemoryFiles files;
    std::shared_ptr<bundle::BundleManager> manager;

    Run() {
        (void)files.create_directories("C:/f");
        manager = bundle::BundleManager::create(bundle::BundleOptions{"C:/f/bundles", {}, true, std::string(kDownloadHost)},
                                                keys, files, std::make_shared<runtime::testing::FakeClock>());
    }
    std::string signed_text(std::string_view payload) const {
        return signer.envelope(payload, update::kUiBundleKeyId);
    }
};

Run& run() {
    static Run state;
    return state;
}

void read_envelope(std::string_view bytes) {
    const auto& keys = run().keys;
    const auto opened = update::open_signed_document(bytes, keys);
    const auto envelope = update::SignedManifest::parse(bytes);
    if (!envelope) {
        require(!opened);
        return;
    }
    const bool verified = envelope->verify(keys).has_value();
    if (opened) require(verified);
    // The envelope keeps the payload exactly: signing it again verifies the same way.
    if (verified) {
        const auto again = update::SignedManifest::parse(run().signed_text(envelope->payload));
        require(again && again->payload == envelope->payload && again->verify(keys).has_value());
    }
}

void read_manifest_payload(std::string_view payload) {
    auto& files = run().files;
    files.put_file("C:/f/dir/bundle.json", run().signed_text(payload));
    const bundle::BundleTrust trust{run().keys, bundle::kBrand, *update::parse_version(bundle::kShellVersion)};
    const auto manifest = bundle::read_bundle_manifest(files, "C:/f/dir", trust);
    if (!manifest) return;
    require(manifest->version > 0 && manifest->brand == bundle::kBrand);
    require(!manifest->files.empty() && manifest->files.size() <= bundle::BundleLimits::kFiles);
    std::uint64_t total = 0;
    bool entry = false;
    for (const auto& file : manifest->files) {
        require(bundle::safe_relative_path(file.path) && lower_hex_digest(file.sha256));
        require(file.size <= bundle::BundleLimits::kTotalBytes - total);
        total += file.size;
        entry = entry || file.path == "index.html";
    }
    require(entry);
}

void read_release(std::string_view payload) {
    const auto release = run().manager->verify_release(run().signed_text(payload));
    if (!release) return;
    require(release->version > 0 && release->version <= bundle::kMaxDocumentNumber);
    require(bundle::is_trusted_package_url(release->package.url, kDownloadHost));
    require(lower_hex_digest(release->package.sha256) && release->package.size > 0);
}

void read_revocation(std::string_view payload) {
    const auto revocation = run().manager->verify_revocation(run().signed_text(payload));
    if (!revocation) return;
    require(revocation->sequence <= bundle::kMaxDocumentNumber);
    require(revocation->versions.size() <= bundle::kMaxRevokedVersions);
}

// The client's update release, as a check reads a signed manifest text.
void read_update_release(std::string_view payload) {
    const update::ReleaseCheck check{run().keys, kDownloadHost, update::Version{1, 0, 25}};
    const auto read = update::read_release_manifest(run().signed_text(payload), check);
    if (!read || !*read) return;
    const auto& accepted = **read;
    require(accepted.version > check.running && accepted.release.brand == update::kBrandId);
    require(accepted.release.package.size > 0 && accepted.release.package.size <= update::kMaxInstallerSize);
    require(accepted.release.package.sha256.size() == 64);
    require(update::is_safe_file_name(update::installer_file_name(update::kBrandId, accepted.version)));
}

using Reader = void (*)(std::string_view);
constexpr std::array<Reader, 5> kReaders = {read_envelope, read_manifest_payload, read_release, read_revocation,
                                            read_update_release};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    kReaders[data[0] % kReaders.size()](rest);
    return 0;
}
