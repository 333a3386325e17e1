#pragma once
// Making sure the browser runtime of the main window is installed before the
// window exists: the question to the user, the download of the vendor's
// bootstrapper with its checks, the installer run, and the offer of the
// vendor's manual download page when anything goes wrong.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/base/process_launcher.hpp"
#include "corvent/client/app/dialogs.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/client/webview/webview_host.hpp"
#include "corvent/http/client.hpp"
#include "corvent/pay_window/url_opener.hpp"

namespace corvent::client::app {

// Where the bootstrapper comes from and who must have signed it: settings of
// the build. Programs take the runtime vendor's; tests the stand-in vendor's.
struct Webview2Vendor {
    std::string link_host;        // serves the short link, over https
    std::string download_domain;  // registrable domain the download must end on
    std::string manual_page;      // the manual download page, opened in the browser
    std::string signer;           // the leaf signer's name the installer must carry
    std::string ca_pem;           // empty: the system's trust store; else only these CAs
};

// Defined by the object library the program links: corvent::webview2_vendor_product
// or corvent::webview2_vendor_test.
const Webview2Vendor& webview2_vendor();

// "https://<link host>/fwlink/p/?LinkId=2124703".
std::string webview2_bootstrapper_link(const Webview2Vendor& vendor);

inline constexpr std::uint64_t kBootstrapperMinBytes = 65536;
inline constexpr std::uint64_t kBootstrapperMaxBytes = 16777216;
inline constexpr std::string_view kBootstrapperFile = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::string_view kInstallerArgument = "/install";

// Why an attempt to install the runtime failed; text() is what the user reads.
struct Webview2Failure {
    enum class Kind {
        TempFolder,        // the download folder cannot be created
        HttpSetup,         // the HTTP client cannot be set up
        Connect,           // the exchange failed (connection, time-out, redirects)
        NotVendorAddress,  // the final address is not https on the vendor's domain
        Status,            // the final status is not 2xx
        Interrupted,       // the body could not be read
        NotInstaller,      // the body's size or first bytes are wrong
        Save,              // the installer file cannot be written and held
        Signature,         // the signature check refused the file
        Start,             // the installer cannot be started
    };
    Kind kind;
    std::uint16_t status = 0;  // for Status
    std::string detail;        // for logs only

    std::string text() const;  // the user-facing text, UTF-8
    friend bool operator==(const Webview2Failure& a, const Webview2Failure& b) {
        return a.kind == b.kind && a.status == b.status;
    }
};

// The downloaded installer on disk, held open for reading with read sharing
// only from before its check until it has started, so that nobody can change
// or replace it in between. Move-only; closing it releases the file.
class HeldInstaller {
public:
    // Creates `path` (it must not exist), writes `body`, reopens it with read
    // sharing only and reads it back through that handle: the bytes must equal
    // `body`. Failure: Save.
    static std::expected<HeldInstaller, Webview2Failure> write_and_hold(const std::filesystem::path& path,
                                                                        std::string_view body);
    HeldInstaller(HeldInstaller&&) noexcept;
    HeldInstaller& operator=(HeldInstaller&&) noexcept;
    ~HeldInstaller();

    const std::filesystem::path& path() const;
    void* native_handle() const;  // the HANDLE on Windows; null elsewhere

    struct Impl;  // the system's side, in the implementation

private:
    explicit HeldInstaller(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Checks a file's Authenticode signature and its leaf signer.
class SignatureVerifier {
public:
    virtual ~SignatureVerifier();
    // True when the held file's signature is valid and its leaf certificate's
    // subject name is exactly `signer`.
    virtual bool verify(const HeldInstaller& file, std::string_view signer) = 0;
};

// WinVerifyTrust on the held handle, then the leaf signer's name. Outside
// Windows every file is refused.
SignatureVerifier& system_signature_verifier();

// What the check needs from the machine; each part can be a double.
struct Webview2CheckDeps {
    webview::WebViewHost& host;
    Dialogs& dialogs;
    pay_window::UrlOpener& opener;
    // Makes the HTTP client for the download (see make_webview2_http_client).
    std::function<std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>()> http_client;
    SignatureVerifier& verifier;
    process::ProcessLauncher& launcher;
    TaskRunner& runner;
    const Webview2Vendor& vendor;
    std::filesystem::path temp_folder;  // the download folder is made inside it
};

// True when the web-view host finds the runtime (a missing loader counts as
// no runtime).
bool webview2_available(webview::WebViewHost& host);

// Yes/No without owner, caption the display name, Yes the default, information
// icon (warning icon when `warning`), forced to the foreground.
bool ask_yes_no(Dialogs& dialogs, std::string_view text, bool warning);

// Asks with the warning icon whether to open the manual download page; on Yes
// opens it (whether that worked is not looked at).
void offer_webview2_manual_download(Dialogs& dialogs, pay_window::UrlOpener& opener, const Webview2Vendor& vendor,
                                    std::string_view text);

// The download's client settings: 90 s for everything, every redirect
// followed whatever its scheme, the vendor's trust anchors.
http::ClientOptions webview2_http_options(const Webview2Vendor& vendor);
// The real HTTP client with those settings.
std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> make_webview2_http_client(
    const Webview2Vendor& vendor);

// GETs the bootstrapper link and returns the checked body: final address
// first, then status, then body (size bounds and "MZ"). A body past the upper
// bound ends the read as NotInstaller.
std::expected<std::string, Webview2Failure> download_webview2_bootstrapper(http::HttpTransport& http,
                                                                          const Webview2Vendor& vendor);

// The whole check, once per start on the main thread before the window
// exists: true when start-up goes on, false when it ends (exit code 0), the
// user having been told.
bool ensure_webview2_runtime(Webview2CheckDeps& deps);

}  // namespace corvent::client::app
