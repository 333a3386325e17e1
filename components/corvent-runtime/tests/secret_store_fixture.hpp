#pragma once
// The stores the secret-store tests run against: the in-memory double, and the file store over the real data
// protection under Windows (Wine) or over the test protector natively, which stands for DPAPI there.
#include <memory>
#include <string>
#include <string_view>

#include "corvent/runtime/dpapi_file_store.hpp"
#include "corvent/runtime/testing/in_memory_secret_store.hpp"
#include "corvent/runtime/testing/test_data_protector.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::runtime::test {

inline DataProtector& machine_protector() {
#ifdef _WIN32
    return system_data_protector();
#else
    static testing::TestDataProtector protector;
    return protector;
#endif
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class StoreUnderTest {
public:
    virtual ~StoreUnderTest() = default;
    virtual SecretStore& store() = 0;
};

class InMemoryUnderTest final : public StoreUnderTest {
public:
    SecretStore& store() override { return store_; }

private:
    testing::InMemorySecretStore store_;
};

class FileStoreUnderTest final : public StoreUnderTest {
public:
    SecretStore& store() override { return store_; }
    const corvent::testing::TempDir& dir() const { return dir_; }

private:
    corvent::testing::TempDir dir_;
    DpapiFileStore store_{dir_ / "secrets", machine_protector()};
};

}  // namespace corvent::runtime::test
