#pragma once
// One update check's network and disk work: the signed release manifest from
// the download host, and the installer brought into the updates folder,
// reused when a verified copy is already there, otherwise streamed through a
// ".part" file with its size and SHA-256 checked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/durable_file.hpp"
#include "corvent/http/client.hpp"
#include "corvent/http/transport.hpp"
#include "corvent/update/release.hpp"

namespace corvent::update {

inline constexpr std::string_view kBrandId = "quendara";
inline constexpr std::uint64_t kManifestMaxBytes = 65536;
inline constexpr std::chrono::seconds kManifestTimeout{20};
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// The updater's HTTP client: connect 15 s, 30 s for the answer and for each
// next piece of its body, no redirects, no total limit of its own (a day
// stands for none), trusting `ca_pem` (empty: the system's store).
http::ClientOptions updater_client_options(std::string user_agent, std::string ca_pem);

// "https://<host>/manifest/quendara.json".
std::string release_manifest_url(std::string_view download_host);

// Why the manifest stage of a check failed, in the order of its steps.
enum class CheckFailure {
    NoAnswer = 1,     // connection, TLS, time-out or any other request failure
    BadStatus = 2,    // outside 200-299 (a redirect included)
    ReadFailed = 3,   // a piece of the body could not be read
    Malformed = 4,    // over the size limit, not an envelope, or no Release inside
    Unverified = 5,   // key id, signature
    NotForUs = 6,     // check_release rejected it
};

struct ReleaseCheck {
    std::span<const TrustedKey> keys;
    std::string_view download_host;
    Version running;
};

// GET, read at most kManifestMaxBytes, verify, check. None: nothing newer.
std::expected<std::optional<AcceptedRelease>, CheckFailure> fetch_release(http::HttpTransport& client,
                                                                          const ReleaseCheck& check);

// The body of a manifest reply read so far, as the check reads it.
std::expected<std::optional<AcceptedRelease>, CheckFailure> read_release_manifest(std::string_view body,
                                                                                  const ReleaseCheck& check);

// The file is exactly `size` bytes long and hashes to `sha256` (any case).
bool installer_matches(const std::filesystem::path& path, std::string_view sha256, std::uint64_t size);

struct DownloadFailure {
    enum class Kind { Network, Verification, Storage };
    Kind kind = Kind::Network;
    std::optional<std::uint32_t> os_code;  // the failing call's system error, for Storage
    std::string detail;                    // for logs
};

struct DownloadedInstaller {
    std::filesystem::path path;
    bool cached = false;  // a verified file was there already: no request was made
};

struct InstallerDownload {
    http::HttpTransport& client;
    files::AtomicWriteOps& ops;
    std::filesystem::path updates_dir;
    std::string_view download_host;
    std::function<std::chrono::steady_clock::time_point()> now;
    // (bytes written so far, package size): at most every kProgressInterval, and at the end.
    std::function<void(std::uint64_t, std::uint64_t)> progress;
};

std::expected<DownloadedInstaller, DownloadFailure> download_installer(const InstallerDownload& download,
                                                                       const AcceptedRelease& release);

}  // namespace corvent::update
