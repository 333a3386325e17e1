// The sync cycle: revocation, release, and the installation of a release.
#include <cstdio>

#include "corvent/base/crypto.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/bundle/bundle_remote.hpp"
#include "corvent/bundle/package_extract.hpp"
#include "corvent/update/signed_manifest.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using Outcome = std::optional<std::string>;

// An empty Outcome means success or nothing to do; a filled one carries the code word of the
// failure.
Outcome word(std::string_view text) { return std::string(text); }

// GET through the gateway, answered with its body or a code word; 404 is an empty answer.
std::expected<std::optional<std::string>, std::string> fetch_document(RemoteContext& context, const Url& url,
                                                                      std::string_view status_word) {
    http::Request request;
    request.url = url;
    request.timeout = SyncTimes::kDocumentRequest;
    // One byte more than the limit given to read_limited_body, so that a body of exactly the limit
    // can be told from a longer one.
    request.body_limit = kDocumentAnswerLimit + 1;
    const auto answer = send_bundle_request(context.gateway, request);
    if (!answer) return std::unexpected(answer.error());
    // Both sync phases take the empty inner optional as nothing published and end without an
    // error.
    if (answer->status == 404) return std::optional<std::string>{};
    if (answer->status != 200) return std::unexpected(std::string(status_word));
    auto body = read_limited_body(*answer, kDocumentAnswerLimit);
    if (!body) return std::unexpected(body.error());
    return std::optional<std::string>(std::move(*body));
}

// The package through the bundle client into payload.zip, counted and hashed.
class PackageDownload {
public:
    PackageDownload(BundleFiles& files, fs::path target, const update::Package& package)
        : files_(files), target_(std::move(target)), package_(package) {}

    // Meant for one call per object: writer, digest and total build up in the members and are not
    // reset. The package is held by reference and must outlive the call.
    Outcome run(http::HttpTransport& client) {
        const auto url = Url::parse(package_.url);
        if (!url) return word("bundle-download-network");
        http::Request request;
        request.url = *url;
        request.body_limit = package_.size;  // an announced or running excess ends the transfer
        // Status, origin and announced length are settled before "payload.zip" exists.
        request.head_check = [this, &url](const http::Response& head) {
            failure_ = head_failure(head, *url);
            return !failure_;
        };
        const auto answer = client.send_to(request, [this](std::string_view piece) { return take(piece); });
        // Looked at before the transport's own answer, because a callback that returned false has
        // left its precise reason here.
        if (failure_) return failure_;
        if (!answer) {
            return word(answer.error().kind == http::HttpError::Kind::TooLarge ? "bundle-download-size"
                                                                               : "bundle-download-network");
        }
        if (auto refused = head_failure(*answer, *url)) return refused;  // a redirect kept whole
        // An empty body brings no piece, so take() has not created the file yet. It is created
        // here, and the size check below then refuses the 0 bytes.
        if (!writer_ && !open()) return failure_;
        if (!(*writer_)->finish()) return word("bundle-download-io");
        // take() already stops an excess, so this catches a body that ended early, say 900 of 1000
        // bytes.
        if (total_ != package_.size) return word("bundle-download-size");
        if (crypto::to_hex(digest_.finish()) != package_.sha256) return word("bundle-download-hash");
        return std::nullopt;
    }

private:
    Outcome head_failure(const http::Response& head, const Url& url) const {
        // An answer reached through a redirect to another address is refused even with status 200,
        // because final_url must equal the requested one.
        if (head.status != 200 || !(head.final_url == url)) return word("bundle-download-status");
        // A missing Content-Length passes, since total_ settles the length later. A present one is
        // compared as text: for a package of 1000 bytes, "01000" is refused.
        if (const auto length = http::find_header(head.headers, "Content-Length");
            length && *length != std::to_string(package_.size)) {
            return word("bundle-download-size");
        }
        return std::nullopt;
    }

    bool open() {
        auto writer = files_.create_file(target_);
        if (!writer) {
            failure_ = "bundle-download-io";
            return false;
        }
        writer_ = std::move(*writer);
        return true;
    }

    bool take(std::string_view piece) {
        if (!writer_ && !open()) return false;
        total_ += piece.size();
        // Tested before hashing and writing, so the piece that crosses the limit reaches neither
        // the digest nor the file.
        if (total_ > package_.size) {
            failure_ = "bundle-download-size";
            return false;
        }
        digest_.update(piece);
        if (!(*writer_)->write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()))) {
            failure_ = "bundle-download-io";
            return false;
        }
        return true;
    }

    BundleFiles& files_;
    fs::path target_;
    const update::Package& package_;
    std::optional<std::unique_ptr<FileWriter>> writer_;
    crypto::Sha256Stream digest_;
    std::uint64_t total_ = 0;
    Outcome failure_;
};

Outcome install_staged(RemoteContext& context, const AcceptedRelease& release, const fs::path& staging) {
    auto& manager = context.manager;
    // The temporary PackageDownload and its writer are destroyed once failed is initialised,
    // before extract_bundle_zip works on payload.zip.
    if (auto failed = PackageDownload(manager.files(), staging / "payload.zip", release.package).run(context.packages)) {
        return failed;
    }
    const auto unpacked = staging / "unpacked";
    if (!manager.files().create_directories(unpacked)) return word("bundle-staging-io");
    if (auto extracted = extract_bundle_zip(manager.files(), staging / "payload.zip", unpacked); !extracted) {
        return "bundle-extract:" + std::string(to_string(extracted.error()));
    }
    const auto manifest = read_bundle_manifest(manager.files(), unpacked, manager.trust());
    if (!manifest) return "bundle-verify:" + std::string(to_string(manifest.error()));
    // The release and the bundle inside the zip carry separate signed manifests, so their versions
    // must agree: a release of 12 whose zip holds bundle 11 ends here.
    if (manifest->version != release.version) return word("bundle-inner-version-mismatch");
    if (auto installed = manager.install_from_dir(unpacked); !installed) return installed.error();
    return std::nullopt;
}

Outcome install_release(RemoteContext& context, const AcceptedRelease& release) {
    auto& manager = context.manager;
    // release_phase has already made sure that root is set. The fresh uuid gives each install its
    // own directory, so leftovers of a failed cleanup are not reused.
    const auto staging = *manager.options().root / (".remote-" + uuid::new_v4());
    Outcome outcome;
    if (!manager.files().create_directories(staging)) {
        outcome = "bundle-staging-io";
    } else {
        outcome = install_staged(context, release, staging);
        // Staging goes after success and failure alike; a failed removal is only logged and leaves
        // the outcome as it was.
        if (!manager.files().remove_tree(staging)) std::fputs("[bundle] staging cleanup failed\n", stderr);
    }
    if (outcome) {
        // The prefix of the outcome selects the event: "bundle-download-hash" gives
        // download_failed, while extraction, verification, installation and "bundle-staging-io"
        // give verify_failed.
        manager.queue_telemetry(release.version,
                                outcome->starts_with("bundle-download") ? "download_failed" : "verify_failed");
        flush_bundle_telemetry(manager, context.gateway);
    }
    return outcome;
}

// These refusals are ordinary results of a cycle with no usable release, so release_phase turns
// them into an empty outcome.
bool nothing_to_install(std::string_view refusal) {
    return refusal == "bundle-not-newer" || refusal == "bundle-blocked" || refusal == "bundle-slots-busy" ||
           refusal == "bundle-shell-incompatible";
}

Outcome release_phase(RemoteContext& context, bool& installed) {
    auto& manager = context.manager;
    if (!manager.options().root) return word("bundle-no-root");
    const auto device = bundle_device_id(manager.files(), *manager.options().root);
    if (!device) return device.error();
    flush_bundle_telemetry(manager, context.gateway);
    auto url = bundle_endpoint_url(context.gateway, "release");
    if (!url) return url.error();
    url->set_query("channel=stable&device=" + *device);
    const auto body = fetch_document(context, *url, "bundle-manifest-status");
    if (!body) return body.error();
    if (!*body) return std::nullopt;
    // verify_release answers "bundle-bad-signature" for an unreadable envelope too; parsing here
    // first gives that case its own word.
    if (!update::SignedManifest::parse(**body)) return word("bundle-manifest-invalid");
    const auto release = manager.verify_release(**body);
    if (!release) return nothing_to_install(release.error()) ? std::nullopt : Outcome(release.error());
    auto outcome = install_release(context, *release);
    // sync_release announces the phase by this flag, because an empty outcome alone can also mean
    // that there was nothing to install.
    installed = !outcome;
    return outcome;
}

}  // namespace

Outcome sync_revocation(RemoteContext& context) {
    bool revoked = false;
    {
        // Released at the end of the inner block, so the shell calls below run without the sync
        // lock held.
        const auto sync = context.manager.lock_sync();
        if (!context.manager.options().remote) return std::nullopt;
        const auto url = bundle_endpoint_url(context.gateway, "revoke");
        if (!url) return url.error();
        const auto body = fetch_document(context, *url, "bundle-revoke-status");
        if (!body) return body.error();
        if (!*body) return std::nullopt;
        if (!update::SignedManifest::parse(**body)) return word("bundle-revoke-invalid");
        const auto revocation = context.manager.verify_revocation(**body);
        if (!revocation) return revocation.error();
        revoked = context.manager.apply_revocation(*revocation);
    }
    if (revoked) {
        context.shell.reload_main_webview();
        context.shell.emit("bundle-phase", context.manager.status().to_json());
    }
    return std::nullopt;
}

Outcome sync_release(RemoteContext& context) {
    bool installed = false;
    Outcome outcome;
    {
        const auto sync = context.manager.lock_sync();
        if (!context.manager.options().remote) return std::nullopt;
        outcome = release_phase(context, installed);
    }
    if (installed) context.shell.emit("bundle-phase", context.manager.status().to_json());
    return outcome;
}

// Revocation comes first, so a version it blocks is refused by plan_install in the release step of
// the same cycle. Both outcomes are dropped: a failed revocation does not hold back the release,
// and the next cycle tries both again.
void sync_cycle(RemoteContext& context) {
    (void)sync_revocation(context);
    (void)sync_release(context);
}

void bundle_sync_task(RemoteContext& context, std::stop_token stop) {
    if (!context.manager.options().remote) return;
    auto& clock = context.manager.clock();
    if (!clock.wait_until(clock.now() + SyncTimes::kFirstCycle, stop)) return;
    while (!stop.stop_requested()) {
        sync_cycle(context);
        // The pause counts from the end of a cycle, so a slow one pushes the next back instead of
        // running into it.
        if (!clock.wait_until(clock.now() + SyncTimes::kPause, stop)) return;
    }
}

}  // namespace corvent::bundle
