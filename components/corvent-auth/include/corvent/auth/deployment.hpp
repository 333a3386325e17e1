#pragma once
// The operator's deployment values: declared here once, defined by the library an executable links
// (corvent::operator_product for programs, corvent::operator_test for tests). There is no runtime override.
#include <array>
#include <string_view>

namespace corvent::auth {

struct OperatorDeployment {
    std::string_view primary_host;                       // host of the primary HTTPS origin
    std::string_view backup_host;                        // host of the backup HTTPS origin and the first fallback
    std::string_view download_host;                      // host of the HTTPS server of UI-bundle packages
    std::array<std::string_view, 2> fallback_addresses;  // IPv4 addresses of the other two fallbacks (port 4004)
    std::string_view seal_public_key;                    // standard base64 of the 65-byte uncompressed P-256 point
    std::string_view seal_label;                         // the 17 ASCII characters both ends feed into HKDF
    std::string_view ca_pem;                             // the only CAs trusted for the operator; empty: the system's
};

const OperatorDeployment& operator_deployment();

}  // namespace corvent::auth
