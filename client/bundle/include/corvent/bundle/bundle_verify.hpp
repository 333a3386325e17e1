#pragma once
// A UI bundle directory and its signed manifest "bundle.json": reading the
// manifest, and verifying every file into the in-memory copy the web view is
// served from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/bundle/bundle_files.hpp"
#include "corvent/update/signed_payload.hpp"
#include "corvent/update/version.hpp"

namespace corvent::bundle {

struct BundleLimits {
    static constexpr std::uint64_t kManifestBytes = 1048576;
    static constexpr std::size_t kFiles = 4000;
    static constexpr std::uint64_t kTotalBytes = 50331648;
};

// The verification words, in the order the checks run; also rollback reasons.
enum class VerifyError {
    Missing,
    Malformed,
    BadSignature,
    WrongBrand,
    ShellIncompatible,
    UnsafePath,
    TooLarge,
    FileMismatch,
    NoEntry,
    VersionMismatch,  // a slot holds another version than the state names
    NoRoot,           // the manager has no bundles root
    // A file that exists cannot be read now (held open by a scanner, access
    // denied): the bundle is unusable for this start only and nothing is
    // recorded against it.
    Unavailable,
};

std::string_view to_string(VerifyError error);

struct BundleFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
};

struct BundlePayload {
    std::uint64_t version = 0;
    std::string brand;
    update::Version shell_min;
    std::optional<update::Version> shell_max;
    std::vector<BundleFile> files;
};

// What the manifest is checked against.
struct BundleTrust {
    std::span<const update::TrustedKey> keys;
    std::string_view brand;
    update::Version shell;
};

struct VerifiedBundle {
    std::uint64_t version = 0;
    std::map<std::string, std::string, std::less<>> files;  // "/index.html" -> bytes
};

std::string hex_lower(std::span<const std::uint8_t> bytes);

std::expected<BundlePayload, VerifyError> read_bundle_manifest(BundleFiles& files,
                                                               const std::filesystem::path& directory,
                                                               const BundleTrust& trust);

std::expected<std::shared_ptr<const VerifiedBundle>, VerifyError> verify_bundle_dir(
    BundleFiles& files, const std::filesystem::path& directory, const BundleTrust& trust);

}  // namespace corvent::bundle
