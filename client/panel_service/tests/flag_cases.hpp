#pragma once
// One table for every flag reader of the panel replies: the same JSON value read by each reader, side by side,
// so their differences stay visible. A reader added later adds its column here.
#include <string>
#include <vector>

namespace corvent::panel::test {

struct FlagCase {
    std::string json;   // the value under the key
    bool lenient_bool;  // list records ("show", "renew", "status")
    bool read_flag;     // account details ("remind_expire", ...); passed-over values give false here
};

inline const std::vector<FlagCase>& flag_cases() {
    static const std::vector<FlagCase> cases{
        {"true", true, true},
        {"false", false, false},
        {"null", false, false},
        {"1", true, true},
        {"0", false, false},
        {"2", true, true},
        {"-1", true, true},
        {"1.0", false, false},
        {"1.5", false, false},
        {"1e2", false, false},
        {"18446744073709551615", false, false},
        {R"("true")", true, true},
        {R"(" true ")", true, false},
        {R"("TRUE")", false, true},
        {R"("True")", false, true},
        {R"("1")", true, true},
        {R"(" 1")", true, false},
        {R"("0")", false, false},
        {R"("yes")", false, false},
        {R"("")", false, false},
        {"[]", false, false},
        {"{}", false, false},
    };
    return cases;
}

}  // namespace corvent::panel::test
