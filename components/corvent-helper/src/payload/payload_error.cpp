/*
 * Turns a payload error into one line of text, chosen by its kind and completed with the file
 * name, the detail or the system's own message where that kind uses it.
 */
#include "corvent/helper/payload_error.hpp"

namespace corvent::helper {
namespace {

// Without a system error the text stands alone, with no trailing colon.
std::string with_os(std::string text, const std::optional<OsError>& os) {
    return os ? text + ": " + os->display() : text;
}

}  // namespace

std::string PayloadError::display() const {
    switch (kind) {
        case Kind::ManifestUnreadable: return with_os("payload manifest cannot be read", os);
        case Kind::ManifestInvalid: return "payload manifest is invalid: " + detail;
        case Kind::FileMissing: return "payload file " + name + " is missing";
        case Kind::FileUnreadable: return with_os("payload file " + name + " cannot be read", os);
        case Kind::FileMismatch: return "payload file " + name + " does not match its digest";
        case Kind::BundleUnreadable: return with_os("signed bundle cannot be read", os);
        case Kind::BundleTooLarge: return "signed bundle is larger than 65536 bytes";
        case Kind::BundleInvalid: return "signed bundle is invalid: " + detail;
        case Kind::BundleUntrusted: return "signed bundle is not trusted: " + detail;
        case Kind::DescriptorInvalid: return "bundle descriptor is invalid: " + detail;
        case Kind::DescriptorRefused: return "bundle descriptor is refused: " + detail;
        case Kind::FileRefused: return "file " + name + " is a folder, a link or too large";
        case Kind::CopyFailed: return with_os("file " + name + " cannot be copied", os);
        case Kind::CommitFailed: return with_os("file " + name + " cannot be put in place", os);
    }
    // Reached only by a value outside the cases above. The switch has no default, so compilers can
    // warn when a newly added kind has no text.
    return "payload check failed";
}

}  // namespace corvent::helper
