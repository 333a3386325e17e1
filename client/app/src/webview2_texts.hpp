#pragma once
// What the runtime check tells the user, in one table.
#include <string>
#include <string_view>

namespace corvent::client::app::webview2_texts {

std::string question();                                  // before the download
std::string offer_after_failure(std::string_view failure);  // after a failed attempt
std::string offer_still_missing();                        // the installer ran, the runtime is still missing

}  // namespace corvent::client::app::webview2_texts
