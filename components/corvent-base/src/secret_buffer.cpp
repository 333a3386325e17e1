#include "corvent/base/secret_buffer.hpp"

#include <openssl/crypto.h>

namespace corvent::secret {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
    wipe_bytes(text.data(), text.size());
    // Growing to the capacity never reallocates, so the whole buffer, spare part included, gets wiped.
    text.resize(text.capacity());
    wipe_bytes(text.data(), text.size());
    text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) noexcept {
    wipe_bytes(bytes.data(), bytes.size());
    bytes.resize(bytes.capacity());
    wipe_bytes(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace corvent::secret
