#include "astral_stand_ins.hpp"

#include <set>

#include "corvent/base/utf.hpp"

namespace corvent::profile::detail {
namespace {

constexpr char32_t kFirstPrivateUse = 0xE000;
constexpr char32_t kLastPrivateUse = 0xF8FF;
constexpr char32_t kFirstAstral = 0x10000;
// Lead bytes: from 0xEE on come the private-use characters (EE 80 80 is
// U+E000), from 0xF0 on the characters beyond the BMP.
constexpr unsigned char kPrivateUseLead = 0xEE;
constexpr unsigned char kAstralLead = 0xF0;

// Calls `visit` with the text of every scalar in the tree, without recursion.
template <typename Visit>
void for_each_scalar(const Node& root, Visit visit) {
    std::vector<const Node*> pending{&root};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        if (node->is_scalar()) visit(node->scalar_text());
        for (const Node& child : node->raw_children()) pending.push_back(&child);
    }
}

}  // namespace

AstralStandIns::AstralStandIns(const Node& root) {
    std::set<char32_t> astral;
    std::set<char32_t> private_use;
    for_each_scalar(root, [&](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            // UTF-8 continuation bytes (0x80 to 0xBF) also fall below this limit, so stepping one
            // byte at a time passes over shorter characters without decoding them.
            if (static_cast<unsigned char>(text[i]) < kPrivateUseLead) {
                ++i;
                continue;
            }
            const auto c = utf::next_code_point(text, i);
            if (!c) {
                ++i;
            } else if (*c >= kFirstAstral) {
                astral.insert(*c);
            } else if (*c >= kFirstPrivateUse && *c <= kLastPrivateUse) {
                private_use.insert(*c);
            }
        }
    });
    if (astral.empty()) return;

    real_of_.assign(kLastPrivateUse - kFirstPrivateUse + 1, 0);
    char32_t next = kFirstPrivateUse;
    // The set is sorted, so the same tree gives the same pairs: if a scalar already holds U+E000,
    // the lowest astral character gets U+E001 and is stored at index 1 of real_of_.
    for (const char32_t c : astral) {
        while (next <= kLastPrivateUse && private_use.contains(next)) ++next;
        if (next > kLastPrivateUse) break;
        stand_in_of_.emplace(c, next);
        real_of_[next - kFirstPrivateUse] = c;
        ++next;
    }
}

std::string AstralStandIns::substitute(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) >= kAstralLead) {
            std::size_t next = i;
            const auto c = utf::next_code_point(text, next);
            const auto found = c ? stand_in_of_.find(*c) : stand_in_of_.end();
            if (found != stand_in_of_.end()) {
                utf::append_utf8(out, found->second);
                i = next;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string AstralStandIns::restore(std::string_view output) const {
    std::string out;
    // Each restored character grows from three bytes to four; the extra eighth is headroom, not a
    // limit.
    out.reserve(output.size() + output.size() / 8);
    for (std::size_t i = 0; i < output.size();) {
        const auto lead = static_cast<unsigned char>(output[i]);
        if (!real_of_.empty() && lead >= kPrivateUseLead && lead < kAstralLead) {
            std::size_t next = i;
            const auto c = utf::next_code_point(output, next);
            // A private-use character the document held itself has the entry 0 and is copied byte
            // for byte.
            if (c && *c >= kFirstPrivateUse && *c <= kLastPrivateUse && real_of_[*c - kFirstPrivateUse] != 0) {
                utf::append_utf8(out, real_of_[*c - kFirstPrivateUse]);
                i = next;
                continue;
            }
        }
        out += output[i++];
    }
    return out;
}

}  // namespace corvent::profile::detail
