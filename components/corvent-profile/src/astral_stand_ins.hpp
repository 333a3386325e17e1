#pragma once
// Lets libyaml's emitter write characters beyond the Basic Multilingual Plane
// (the flag emoji at the front of most node names) as they are.
//
// The emitter counts every such character unprintable: it forces the scalar
// into double quotes and writes the character as a "\U0001F1ED" escape,
// although YAML allows it raw. The writer therefore hands the emitter a
// private-use character in place of each one. The emitter treats that exactly
// like the character it stands for (printable, not a space, a break or an
// indicator), so the scalar gets the style it would get anyway, and the real
// characters go back into the finished text.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile::detail {

class AstralStandIns {
public:
    // Picks a stand-in for each character beyond the BMP in the tree's
    // scalars, among the private-use characters that no scalar holds. Should
    // they run out, the remaining characters are left to the emitter's escapes.
    explicit AstralStandIns(const Node& root);

    bool empty() const { return stand_in_of_.empty(); }
    // The scalar text with the stand-ins in place of the characters they
    // stand for; bytes that are not valid UTF-8 are kept for the emitter to
    // refuse.
    std::string substitute(std::string_view text) const;
    // The emitter's output with the real characters back in place.
    std::string restore(std::string_view output) const;

private:
    std::map<char32_t, char32_t> stand_in_of_;
    std::vector<char32_t> real_of_;  // by stand-in, from the first private-use character; 0: none
};

}  // namespace corvent::profile::detail
