// WinVerifyTrust on the held installer's handle, then the name of the leaf
// certificate of its first signer: a valid signature of any other publisher
// is refused.
#include <windows.h>
// After windows.h.
#include <softpub.h>
#include <wintrust.h>

#include <string>

#include "corvent/client/app/dialogs.hpp"
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app {
namespace {

// Owns the verification state of one WinVerifyTrust "verify" call and
// releases it with the "close" call.
class TrustState {
public:
    // Runs the check at once, so the status is known when construction ends. The handle is
    // borrowed and makes Windows check the file already held open instead of opening the path
    // again.
    explicit TrustState(const HeldInstaller& file) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = file.path().c_str();
        file_.hFile = static_cast<HANDLE>(file.native_handle());
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        // This action keeps the verification state allocated after the call, so the signer can be
        // read from it.
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        status_ = call();
    }
    // Needs the same data_ that the first call filled in, since it carries the state handle to
    // release.
    ~TrustState() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        call();
    }
    // A copy would release the same state twice, and its data_ would still point at the other
    // object's file_.
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

    bool trusted() const { return status_ == ERROR_SUCCESS; }
    HANDLE state() const { return data_.hWVTStateData; }

private:
    LONG call() {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // INVALID_HANDLE_VALUE as the window tells Windows that there is no interactive user.
        return ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }

    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = -1;
};

// Gives an empty name whenever a link on the way to the certificate is missing. The state must
// still be open, so the TrustState has to outlive this call.
std::wstring leaf_signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    if (provider == nullptr) return {};
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
    // The chain starts with the signer's own certificate; the issuers follow it.
    PCCERT_CONTEXT leaf = signer->pasCertChain[0].pCert;
    if (leaf == nullptr) return {};
    // The size counts the terminating null, so 1 means no name. For a name of 7 characters it is
    // 8: the buffer takes 8 units and is then cut to 7.
    const DWORD size = ::CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    ::CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size - 1);
    return name;
}

class WinTrustVerifier final : public SignatureVerifier {
public:
    bool verify(const HeldInstaller& file, std::string_view signer) override {
        // An empty signer is refused up front because it could equal the empty name that stands
        // for a failed lookup.
        if (file.native_handle() == nullptr || signer.empty()) return false;
        TrustState trust(file);
        if (!trusted_and_named(trust, signer)) return false;
        return true;
    }

private:
    static bool trusted_and_named(const TrustState& trust, std::string_view signer) {
        // The name is read only after the signature has passed, and it must match in full,
        // including case.
        return trust.trusted() && leaf_signer_name(trust.state()) == dialog_text(signer);
    }
};

}  // namespace

SignatureVerifier& system_signature_verifier() {
    static WinTrustVerifier verifier;
    return verifier;
}

}  // namespace corvent::client::app
