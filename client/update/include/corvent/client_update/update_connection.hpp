#pragma once
// What the updater needs of the connection: whether it is down, its orderly
// shutdown before an installation, and the end of the close veto.
#include <expected>
#include <string>

namespace corvent::client_update {

class UpdateConnection {
public:
    virtual ~UpdateConnection() = default;
    // The engine's phase is "disconnected".
    virtual bool disconnected() = 0;
    // The orderly shutdown; any failure counts alike.
    virtual std::expected<void, std::string> shutdown() = 0;
    // From here on a close of the main window is not vetoed.
    virtual void authorise_exit() = 0;
};

}  // namespace corvent::client_update
