/*
 * Builds the Windows helper link for a brand: the program data folder and the brand give the
 * identity, the identity gives the endpoint and its check of the service process, and the client
 * is created over that endpoint.
 */
#include "corvent/client_runtime/helper_pipe_link.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace corvent::client_runtime {

std::expected<std::shared_ptr<HelperPipeLink>, std::string> system_helper_link(std::string_view brand) {
    const auto program_data = helper::program_data_dir();
    if (!program_data) return std::unexpected(program_data.error().display());
    const auto identity = helper::HelperIdentity::from_brand(brand, *program_data);
    // Either early step can fail, and its error is returned as text before any endpoint is made.
    if (!identity) return std::unexpected(identity.error().display());
    auto endpoint = helper::system_helper_endpoint(*identity, helper::service_process_check(*identity));
    return std::make_shared<HelperPipeLink>(
        helper::HelperClient::create(std::move(endpoint), helper::HelperDeadlines{}, true), *identity);
}

}  // namespace corvent::client_runtime
