#pragma once
// The error of building the panel client from a discovery configuration and of checking signed documents.
#include <string>

namespace corvent::auth {

struct PanelAuthError {
    enum class Kind {
        InsecureOrigin,  // the scheme is not https
        InvalidOrigin,   // any other breach of the origin rules
        InvalidConfig,   // the configuration contradicts itself or a key does not load
        Http,            // an HTTP client cannot be built
    };

    Kind kind;
    std::string detail;  // what was refused; for Http the HTTP layer's text

    static PanelAuthError insecure_origin(std::string detail) { return {Kind::InsecureOrigin, std::move(detail)}; }
    static PanelAuthError invalid_origin(std::string detail) { return {Kind::InvalidOrigin, std::move(detail)}; }
    static PanelAuthError invalid_config(std::string detail) { return {Kind::InvalidConfig, std::move(detail)}; }
    static PanelAuthError http(std::string detail) { return {Kind::Http, std::move(detail)}; }

    std::string display() const;
};

}  // namespace corvent::auth
