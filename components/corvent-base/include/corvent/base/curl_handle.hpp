#pragma once
// RAII owners for libcurl objects. Include only from code that links libcurl.
#include <curl/curl.h>

#include <memory>

namespace corvent::curl {

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct TextFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};

using UniqueEasy = std::unique_ptr<CURL, EasyCleanup>;
using UniqueMulti = std::unique_ptr<CURLM, MultiCleanup>;
using UniqueSlist = std::unique_ptr<curl_slist, SlistFree>;
using UniqueText = std::unique_ptr<char, TextFree>;  // texts curl allocates (curl_easy_escape...)

}  // namespace corvent::curl
