#pragma once
// The refusal of installing, reinstalling or removing the service, with the
// stage an installation or removal stopped at.
#include <string>
#include <string_view>

namespace corvent::helper {

// Where an installation or removal stopped; each has its fixed word.
enum class InstallStage {
    Layout,          // "layout": the install directory has no parent folder
    Payload,         // "payload": the core payload or its signed descriptor was refused
    Directory,       // "directory": creating the brand folder or the install directory
    Copy,            // "copy": copying the running executable
    Config,          // "config": writing "helper.json"
    Service,         // "service": registering the service
    ServiceAccess,   // "service-access": giving the user the right to start and stop it
    DeleteService,   // "delete-service": deleting the service
    RemoveDirectory, // "remove-directory": deleting the brand folder
};

std::string_view stage_word(InstallStage stage);

struct InstallError {
    enum class Kind { AdminRequired, AlreadyInstalled, BrandDirectoryExists, Failed };

    Kind kind;
    InstallStage stage = InstallStage::Layout;  // Failed only

    static InstallError admin_required() { return {Kind::AdminRequired}; }
    static InstallError already_installed() { return {Kind::AlreadyInstalled}; }
    static InstallError brand_directory_exists() { return {Kind::BrandDirectoryExists}; }
    static InstallError failed(InstallStage stage) { return {Kind::Failed, stage}; }

    // The text the command line prints, e.g. "installation failed at: payload".
    std::string display() const;

    friend bool operator==(const InstallError&, const InstallError&) = default;
};

}  // namespace corvent::helper
