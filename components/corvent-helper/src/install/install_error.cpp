/*
 * Turns an installation failure into text: a fixed sentence for three of the kinds, and for a
 * failed step a sentence ending in the word stage_word gives its stage, as in "installation failed
 * at: service-access".
 */
#include "corvent/helper/install_error.hpp"

namespace corvent::helper {

std::string_view stage_word(InstallStage stage) {
    switch (stage) {
        case InstallStage::Layout: return "layout";
        case InstallStage::Payload: return "payload";
        case InstallStage::Directory: return "directory";
        case InstallStage::Copy: return "copy";
        case InstallStage::Config: return "config";
        case InstallStage::Service: return "service";
        case InstallStage::ServiceAccess: return "service-access";
        case InstallStage::DeleteService: return "delete-service";
        case InstallStage::RemoveDirectory: return "remove-directory";
    }
    // Reached only by a value outside the enumerators, so that the function still returns a word.
    return "layout";
}

std::string InstallError::display() const {
    switch (kind) {
        case Kind::AdminRequired: return "administrator rights are required";
        case Kind::AlreadyInstalled: return "the helper service is already installed";
        case Kind::BrandDirectoryExists: return "the brand data directory already exists; remove it first";
        // The one kind that reads `stage`; for the others its value has no effect on the text.
        case Kind::Failed: return "installation failed at: " + std::string(stage_word(stage));
    }
    return {};
}

}  // namespace corvent::helper
