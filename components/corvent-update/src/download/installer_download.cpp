/*
 * Fetches a release's installer into the updates folder and hands back a path whose content
 * matched the expected size and SHA-256. A copy already there that matches ends the work early.
 * Otherwise the reply body flows piece by piece through a writer that counts, hashes and stores it
 * in a partial file, and the reply head, the length and the digest are judged after the transfer.
 * Only then is the partial file moved onto the final name, so that name never receives a download
 * that failed a check here. Failures are sorted into network, verification and storage.
 */
#include <array>
#include <fstream>

#include "corvent/base/ascii.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/update/installer_download.hpp"

namespace corvent::update {
using crypto::Sha256Stream;
using crypto::to_hex;
namespace {

// Bytes read per step, 256 KiB, so hashing an installer needs one small buffer however large the
// file is.
constexpr std::size_t kHashPiece = 262144;

using Failure = DownloadFailure;

std::unexpected<Failure> network(std::string detail) {
    return std::unexpected(Failure{Failure::Kind::Network, std::nullopt, std::move(detail)});
}
std::unexpected<Failure> verification(std::string detail) {
    return std::unexpected(Failure{Failure::Kind::Verification, std::nullopt, std::move(detail)});
}
// Keeps the system error code next to its text; the two helpers above leave the code empty because
// no system call failed.
std::unexpected<Failure> storage(const OsError& error) {
    return std::unexpected(Failure{Failure::Kind::Storage, error.code, error.display()});
}

// Only `expected` is folded to lower case, so the first argument must already be lower-case hex.
// An 'A' in the manifest's digest becomes 65 - 65 + 97 = 'a'. A digest of another length never
// matches.
bool same_digest(std::string_view computed_lower, std::string_view expected) {
    if (computed_lower.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        char c = expected[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != computed_lower[i]) return false;
    }
    return true;
}

// Streams the reply into the open partial file, hashing and counting.
class PartialWriter {
public:
    // Starting the progress clock one second back makes the first accepted piece report at once,
    // since 1000 ms exceeds the 250 ms interval. The three arguments are kept as references and
    // must outlive the writer.
    PartialWriter(const InstallerDownload& download, const AcceptedRelease& release,
                  files::TempFileHandle& file)
        : download_(download), release_(release), file_(file),
          last_progress_(download.now() - std::chrono::seconds(1)) {}

    bool take(std::string_view piece) {
        done_ += piece.size();
        // Tested before hashing and writing, so the file never grows past the package size. With a
        // size of 100 and 90 bytes stored, a 20-byte piece brings the count to 110 and is refused
        // whole.
        if (done_ > release_.release.package.size) {
            failure_ = Failure{Failure::Kind::Verification, std::nullopt, "more bytes than the package size"};
            return false;
        }
        hash_.update(piece);
        if (auto written = file_.write_all(piece); !written) {
            failure_ = Failure{Failure::Kind::Storage, written.error().code, written.error().display()};
            return false;
        }
        const auto now = download_.now();
        // The last byte is reported whatever the interval. That report comes before the flush and
        // the digest check, so a full count does not yet mean the download succeeded.
        if (done_ == release_.release.package.size || now - last_progress_ >= kProgressInterval) {
            last_progress_ = now;
            if (download_.progress) download_.progress(done_, release_.release.package.size);
        }
        return true;
    }

    const std::optional<Failure>& failure() const { return failure_; }
    std::uint64_t done() const { return done_; }
    // Finishes the running hash, so it is called once, after the last piece.
    std::string digest() {
        const auto digest = hash_.finish();
        return to_hex(digest);
    }

private:
    const InstallerDownload& download_;
    const AcceptedRelease& release_;
    files::TempFileHandle& file_;
    Sha256Stream hash_;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
    std::optional<Failure> failure_;
};

std::expected<void, Failure> check_head(const http::Response& answer, const InstallerDownload& download,
                                        std::uint64_t size) {
    if (answer.final_url.host() != download.download_host) return network("answer from another host");
    if (answer.status < 200 || answer.status > 299) return network("status " + std::to_string(answer.status));
    if (const auto length = http::find_header(answer.headers, "Content-Length")) {
        // Compares decimal text, not numbers. A reply without the header passes here, and its
        // length is settled by the byte count after the transfer.
        if (*length != std::to_string(size)) return verification("announced length differs from the package size");
    }
    return {};
}

// Steps 6 to 10: the request, the partial file and its checks. The transport
// hands over the head with the end of the exchange, so the partial file is
// opened first and the head judged afterwards; the caller deletes the
// partial file after any failure.
std::expected<void, Failure> fetch_to_partial(const InstallerDownload& download, const AcceptedRelease& release,
                                              const std::filesystem::path& partial) {
    const auto url = Url::parse(release.release.package.url);
    if (!url) return network("package address does not parse");
    const auto size = release.release.package.size;
    auto created = download.ops.create_or_empty(partial);
    if (!created) return storage(created.error());
    const std::unique_ptr<files::TempFileHandle> file = std::move(*created);
    // Declared after `file`, so it is destroyed first and closes the handle while the object still
    // exists. Every return path therefore closes the partial file before the caller renames or
    // removes it.
    struct CloseOnExit {
        files::TempFileHandle& file;
        ~CloseOnExit() { file.close(); }
    } close_on_exit{*file};
    PartialWriter writer(download, release, *file);
    http::Request request;
    request.url = *url;
    const auto answer =
        download.client.send_to(std::move(request), [&](std::string_view piece) { return writer.take(piece); });
    // The head is judged before the writer's own failure and the byte count, so a short 404 page
    // is reported as a bad status and not as a truncated installer.
    if (answer) {
        if (auto head = check_head(*answer, download, size); !head) return head;
    }
    // Comes before the transport's error, so a full disk or an oversized body keeps its own kind
    // instead of being reported as a network failure.
    if (writer.failure()) return std::unexpected(*writer.failure());
    if (!answer) return network(answer.error().display());
    if (auto flushed = file->flush(); !flushed) return storage(flushed.error());
    // Only a shortfall can reach this point, because the writer has already refused any excess.
    if (writer.done() != size) return verification("fewer bytes than the package size");
    if (!same_digest(writer.digest(), release.release.package.sha256)) return verification("SHA-256 mismatch");
    return {};
}

}  // namespace

bool installer_matches(const std::filesystem::path& path, std::string_view sha256, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    // The length is compared first, so a file of the wrong size is rejected without being hashed.
    const auto length = std::filesystem::file_size(path, error);
    if (error || length != size) return false;
    Sha256Stream hash;
    std::string piece(kHashPiece, '\0');
    std::uint64_t read_total = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count. A
        // 600000-byte file gives 262144, 262144 and 75712.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        read_total += got;
        hash.update(std::string_view(piece.data(), got));
    }
    // Also catches a file whose length changed between the size query and the reading.
    if (in.bad() || read_total != size) return false;
    return same_digest(to_hex(hash.finish()), sha256);
}

std::expected<DownloadedInstaller, DownloadFailure> download_installer(const InstallerDownload& download,
                                                                       const AcceptedRelease& release) {
    const auto name = installer_file_name(kBrandId, release.version);
    const auto target = download.updates_dir / name;
    if (installer_matches(target, release.release.package.sha256, release.release.package.size))
        return DownloadedInstaller{target, true};
    if (!is_safe_file_name(name)) return std::unexpected(Failure{Failure::Kind::Storage, std::nullopt, "unsafe name"});
    if (auto made = download.ops.create_directories(download.updates_dir); !made) return storage(made.error());
    const auto partial = download.updates_dir / (name + ".part");
    if (auto fetched = fetch_to_partial(download, release, partial); !fetched) {
        download.ops.remove(partial);
        return std::unexpected(fetched.error());
    }
    // Reached only once the partial file is flushed, verified and closed.
    if (auto moved = download.ops.replace(partial, target); !moved) {
        download.ops.remove(partial);
        return storage(moved.error());
    }
    return DownloadedInstaller{target, false};
}

}  // namespace corvent::update
