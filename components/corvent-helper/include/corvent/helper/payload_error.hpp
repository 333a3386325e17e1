#pragma once
// The refusal of a payload check or copy: the core payload's manifest and
// files, the signed descriptor "bundle.sig.json", the client's shipped service
// executable, and the copies and replacements of those files.
#include <optional>
#include <string>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

struct PayloadError {
    enum class Kind {
        ManifestUnreadable,   // "manifest.json" could not be read (os)
        ManifestInvalid,      // "manifest.json" is not a valid manifest (detail)
        FileMissing,          // a payload file is not a regular file (name)
        FileUnreadable,       // a payload file could not be opened or read (name, os)
        FileMismatch,         // a payload file's digest differs (name)
        BundleUnreadable,     // "bundle.sig.json" could not be read (os)
        BundleTooLarge,       // "bundle.sig.json" is larger than its limit
        BundleInvalid,        // not a signed bundle document (detail)
        BundleUntrusted,      // the signature check failed (detail: "unknown key", "bad signature")
        DescriptorInvalid,    // the signed payload is not a descriptor (detail)
        DescriptorRefused,    // the descriptor breaks a rule (detail: the field)
        FileRefused,          // a file to copy is a folder or a link, or larger than its limit (name)
        CopyFailed,           // copying a file failed (name, os)
        CommitFailed,         // putting a new file in place failed; the earlier ones are back (name, os)
    };

    Kind kind;
    std::string name;    // the file a File* kind is about
    std::string detail;  // what was refused
    std::optional<OsError> os;

    static PayloadError manifest_unreadable(OsError os) { return {Kind::ManifestUnreadable, {}, {}, std::move(os)}; }
    static PayloadError manifest_invalid(std::string detail) {
        return {Kind::ManifestInvalid, {}, std::move(detail), std::nullopt};
    }
    static PayloadError file_missing(std::string name) { return {Kind::FileMissing, std::move(name), {}, std::nullopt}; }
    static PayloadError file_unreadable(std::string name, OsError os) {
        return {Kind::FileUnreadable, std::move(name), {}, std::move(os)};
    }
    static PayloadError file_mismatch(std::string name) { return {Kind::FileMismatch, std::move(name), {}, std::nullopt}; }
    static PayloadError bundle_unreadable(OsError os) { return {Kind::BundleUnreadable, {}, {}, std::move(os)}; }
    static PayloadError bundle_too_large() { return {Kind::BundleTooLarge, {}, {}, std::nullopt}; }
    static PayloadError bundle_invalid(std::string detail) {
        return {Kind::BundleInvalid, {}, std::move(detail), std::nullopt};
    }
    static PayloadError bundle_untrusted(std::string detail) {
        return {Kind::BundleUntrusted, {}, std::move(detail), std::nullopt};
    }
    static PayloadError descriptor_invalid(std::string detail) {
        return {Kind::DescriptorInvalid, {}, std::move(detail), std::nullopt};
    }
    static PayloadError descriptor_refused(std::string detail) {
        return {Kind::DescriptorRefused, {}, std::move(detail), std::nullopt};
    }

    static PayloadError file_refused(std::string name) { return {Kind::FileRefused, std::move(name), {}, std::nullopt}; }
    static PayloadError copy_failed(std::string name, std::optional<OsError> os) {
        return {Kind::CopyFailed, std::move(name), {}, std::move(os)};
    }
    static PayloadError commit_failed(std::string name, OsError os) {
        return {Kind::CommitFailed, std::move(name), {}, std::move(os)};
    }

    // For logs, e.g. "payload file GEOIP.metadb does not match the manifest".
    std::string display() const;
};

}  // namespace corvent::helper
