/*
 * Sends one request through a local proxy port that should be dead and reads the outcome as a
 * verdict, keeping setup failures apart as error text.
 */
#include "negative_control.hpp"

#include "corvent/base/url.hpp"
#include "corvent/client_runtime/probe_client.hpp"

namespace corvent::isolated_probe {

std::expected<bool, std::string> old_port_blocked(std::uint16_t port, const client_runtime::ProbeTable& table) {
    auto client = client_runtime::build_probe_client(port, table.trust_pem);
    if (!client) return std::unexpected(client.error());
    auto url = Url::parse(table.echo_url);
    if (!url) return std::unexpected(std::string(client_runtime::kProbeClientNotBuilt));
    http::Request request;
    request.url = std::move(*url);
    request.body_limit = 4096;
    const auto reply = (*client)->send(std::move(request));
    if (reply) return false;
    const auto& error = reply.error();
    // Checked before the kind, because a proxy that answered proves the port is still served,
    // whatever the error's kind.
    if (error.proxy_answered) return false;
    return error.kind == http::HttpError::Kind::Connect || error.kind == http::HttpError::Kind::Other;
}

}  // namespace corvent::isolated_probe
