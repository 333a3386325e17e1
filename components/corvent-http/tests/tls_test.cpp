// Certificates are always checked: the CA given to the client is trusted, and only it. Runs inside
// tls_server.py, which serves TLS from throwaway CAs and passes them in the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.hpp"

namespace corvent::http::test {
namespace {

// Checks how the client verifies certificates, using ports and CAs read from the environment. The
// fixture loads them before each test and stops there if one is missing; its get then builds a
// client for the given CA and makes one request to localhost on the given port. The tests differ
// only in which port and CA they pair.
std::string environment(const char* name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        ca_ = environment("CORVENT_TLS_CA_PEM");
        foreign_ca_ = environment("CORVENT_TLS_FOREIGN_CA_PEM");
        port_ = environment("CORVENT_TLS_PORT");
        wrong_name_port_ = environment("CORVENT_TLS_WRONG_NAME_PORT");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // a missing port or CA.
        ASSERT_FALSE(ca_.empty() || foreign_ca_.empty() || port_.empty() || wrong_name_port_.empty())
            << "run this program through tests/tls_server.py";
    }
    std::expected<Response, HttpError> get(const std::string& port, std::string ca_pem) {
        Request request;
        request.url = *Url::parse("https://localhost:" + port + "/");
        return make_client({.ca_pem = std::move(ca_pem)})->send(request);
    }
    std::string ca_, foreign_ca_, port_, wrong_name_port_;
};

TEST_F(Tls, GivenCaIsTrusted) {
    const auto response = get(port_, ca_);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
}

TEST_F(Tls, ForeignCaOrWrongNameIsRefusedBeforeSending) {
    // Each pair breaks one condition only: the right server with a foreign CA, then the right CA
    // with a server whose certificate does not fit localhost.
    const std::vector<std::pair<std::string, std::string>> cases = {{port_, foreign_ca_}, {wrong_name_port_, ca_}};
    for (const auto& [port, ca] : cases) {
        const auto response = get(port, ca);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpError::Kind::Tls) << response.error().display();
        // The handshake fails before any HTTP bytes go out, so a caller can tell that the request
        // did not reach the server.
        EXPECT_FALSE(response.error().maybe_sent);
    }
}

TEST_F(Tls, WithoutACaTheSystemStoreDecides) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's Schannel accepts any certificate when no CA is set; Windows checks its own store";
#else
    const auto response = get(port_, "");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Tls) << response.error().display();
#endif
}

}  // namespace
}  // namespace corvent::http::test
