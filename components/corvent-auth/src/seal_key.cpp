/*
 * Turns base64 text into a sealing key and derives the key id from the point itself, so the two
 * cannot disagree.
 */
#include <algorithm>

#include "corvent/auth/sealed.hpp"
#include "corvent/base/base64.hpp"

namespace corvent::auth {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<SealKey> seal_key_from_base64(std::string_view text) {
    auto bytes = base64::decode(trim(text));
    // The exact size must hold before the copy below, because the destination has a fixed length
    // and the copy does not check it.
    if (!bytes || bytes->size() != crypto::P256Point{}.size() || !crypto::is_valid_p256_point(*bytes)) {
        return std::nullopt;
    }
    SealKey key;
    std::ranges::copy(*bytes, key.point.begin());
    const auto digest = crypto::sha256(key.point);
    std::copy_n(digest.begin(), key.key_id.size(), key.key_id.begin());
    return key;
}

}  // namespace corvent::auth
