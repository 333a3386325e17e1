#pragma once
// Small readers that pick the useful part out of a panel reply.
#include <optional>

#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::panel {

// The value of "data" when the value is an object holding it; the value itself otherwise.
const json::Json& unwrap_data(const json::Json& value);

// The panel's true or integer 1 (directly or under "data") → {"success": true}; OperationRejected otherwise.
std::expected<json::Json, PanelError> expect_success(const json::Json& reply);

// A string "trade_no" (or a bare string) that passes check_trade_no → {"trade_no"}; InvalidResponse otherwise.
std::expected<json::Json, PanelError> parse_order_created(const json::Json& reply);

// An array itself, or the first array among "data", "items", "list", "records" of an object.
const json::Json* find_list(const json::Json& value);

// The second back end's envelope: a non-zero integer "code" is a refusal (its displayable "msg", or
// OperationRejected); otherwise unwrap_data.
std::expected<json::Json, PanelError> unwrap_kx_envelope(const json::Json& reply);

}  // namespace corvent::panel
