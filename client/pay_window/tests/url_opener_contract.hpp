#pragma once
// What every URL opener promises, run against the recording doubles and, under Wine, the shell itself: the
// browser receives exactly the text it was given, percent-encoding and query included.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvent/pay_window/url_opener.hpp"

namespace corvent::pay_window::contract {

// The URL the stand-in browser received last, once it has (none when it never did).
using ReceivedUrl = std::function<std::optional<std::string>()>;

inline const std::vector<std::string>& contract_urls() {
    static const std::vector<std::string> urls{
        "https://pay.example.test/",
        "https://pay.example.test/checkout?trade_no=QD1&note=a%20b%22c",
        "https://pay.example.test:8443/%E6%94%AF%E4%BB%98#done",
    };
    return urls;
}

inline void expect_hands_over_the_exact_text(UrlOpener& opener, const std::function<void()>& before_each,
                                             const ReceivedUrl& received) {
    for (const auto& url : contract_urls()) {
        before_each();
        const auto opened = opener.open(url);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        EXPECT_EQ(received(), url);
    }
}

}  // namespace corvent::pay_window::contract
