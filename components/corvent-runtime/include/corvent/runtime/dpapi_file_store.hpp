#pragma once
// The secret store on disk: one file per key, "<key>.secret", holding a header and the value's protected blob,
// each written as a fresh temporary that replaces the file in one step.
#include <filesystem>
#include <span>
#include <string_view>

#include "corvent/base/durable_file.hpp"
#include "corvent/runtime/data_protector.hpp"
#include "corvent/runtime/secret_store.hpp"

namespace corvent::runtime {

// The 17 bytes every file starts with: "CORVENT-DPAPI-V1" and a zero byte.
inline constexpr std::string_view kSecretFileMagic{"CORVENT-DPAPI-V1\0", 17};

class DpapiFileStore final : public SecretStore {
public:
    // The folder is created by the first put, not here.
    DpapiFileStore(std::filesystem::path folder, DataProtector& protector,
                   files::AtomicWriteOps& ops = files::system_write_ops());

    std::expected<void, SecretStoreError> put(std::string_view key, std::span<const std::uint8_t> value) override;
    std::expected<secret::SecretBytes, SecretStoreError> get(std::string_view key) override;
    std::expected<void, SecretStoreError> remove(std::string_view key) override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file_of(std::string_view key) const;

private:
    std::filesystem::path folder_;
    DataProtector& protector_;
    files::AtomicWriteOps& ops_;
};

}  // namespace corvent::runtime
