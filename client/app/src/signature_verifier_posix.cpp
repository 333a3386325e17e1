// Outside Windows nothing can check an Authenticode signature: every file is refused.
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app {
namespace {

class RefusingVerifier final : public SignatureVerifier {
public:
    bool verify(const HeldInstaller&, std::string_view) override { return false; }
};

}  // namespace

SignatureVerifier& system_signature_verifier() {
    static RefusingVerifier verifier;
    return verifier;
}

}  // namespace corvent::client::app
