#include "corvent/helper/sid.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvent::helper {
namespace {

// The numbers after "S-", or nullopt unless each is canonical decimal
// (no leading zero) within 32 bits.
std::optional<std::vector<std::uint32_t>> sid_numbers(std::string_view text) {
    if (!text.starts_with("S-")) return std::nullopt;
    std::vector<std::uint32_t> numbers;
    std::size_t start = 2;
    while (true) {
        const std::size_t end = std::min(text.find('-', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 10 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value > UINT32_MAX) return std::nullopt;
        numbers.push_back(static_cast<std::uint32_t>(value));
        if (end == text.size()) return numbers;
        start = end + 1;
    }
}

// RIDs below 1000 are Windows' own accounts and groups; 500 is the built-in
// administrator, a person's account.
bool is_person_rid(std::uint32_t rid) { return rid == 500 || rid >= 1000; }

}  // namespace

bool is_plain_sid(std::string_view text) {
    if (text.size() < 4 || text.size() > 184 || !text.starts_with("S-1-")) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || c == 'S' || (c >= '0' && c <= '9'); });
}

bool is_user_account_sid(std::string_view text) {
    if (!is_plain_sid(text)) return false;
    const auto numbers = sid_numbers(text);
    if (!numbers || numbers->size() < 3 || (*numbers)[0] != 1) return false;
    const std::uint32_t authority = (*numbers)[1];
    const std::vector<std::uint32_t> sub(numbers->begin() + 2, numbers->end());
    // Local and domain accounts: NT authority, domain prefix 21, three domain
    // numbers and the account's RID.
    if (authority == 5) return sub.size() == 5 && sub[0] == 21 && is_person_rid(sub[4]);
    // Cloud (Azure AD) accounts: authority 12, prefix 1, four numbers.
    if (authority == 12) return sub.size() == 5 && sub[0] == 1;
    return false;
}

}  // namespace corvent::helper
