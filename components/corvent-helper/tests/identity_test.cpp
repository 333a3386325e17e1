/*
 * Checks how a brand string turns into the helper's names and folder, and which ProgramData values
 * can be used as a base. from_brand is given a table of good and bad brands, then one good result
 * is compared field by field. program_data_dir_from is tested apart with an optional string, so an
 * unset variable and an empty one are separate rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvent/helper/identity.hpp"

namespace corvent::helper {
namespace {

// The rows mark the edges of the rule: 1 to 32 characters, lower-case ASCII letters, digits and
// hyphens, with no hyphen at either end. A double hyphen inside, as in a--b, is allowed; 32
// letters pass and 33 do not.
TEST(HelperIdentity, AcceptsOnlyBrandsOfTheBrandRule) {
    const struct {
        std::string brand;
        bool valid;
    } cases[] = {
        {"q", true},
        {"quendara", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"-quendara", false},
        {"quendara-", false},
        {"-", false},
        {"a--b", true},
        {"brand-2", true},
        {"Quendara", false},
        {"quen.dara", false},
        {"quen dara", false},
        {"quen_dara", false},
        {"quendarä", false},
        {"../x", false},
    };
    for (const auto& c : cases) {
        const auto identity = HelperIdentity::from_brand(c.brand, "C:\\ProgramData");
        EXPECT_EQ(identity.has_value(), c.valid) << c.brand;
        if (!identity) {
            EXPECT_EQ(identity.error(), ConfigError::invalid_brand()) << c.brand;
        }
    }
}

TEST(HelperIdentity, DerivesEveryNameFromTheBrand) {
    const std::filesystem::path program_data = "C:\\ProgramData";
    const auto identity = HelperIdentity::from_brand("quendara", program_data);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->brand, "quendara");
    EXPECT_EQ(identity->service_name, "quendara-ferrydock");
    EXPECT_EQ(identity->display_name, "quendara Ferrydock");
    EXPECT_EQ(identity->pipe_name, R"(\\.\pipe\quendara-ferrydock)");
    // Walks up by component so that the separator does not matter. Where backslash is no
    // separator, C:\ProgramData is a single component and the walk still ends at it.
    EXPECT_EQ(identity->install_dir.filename(), "helper");
    EXPECT_EQ(identity->install_dir.parent_path().filename(), "quendara");
    EXPECT_EQ(identity->install_dir.parent_path().parent_path(), program_data);
}

// A drive letter without a separator, C:ProgramData, depends on that drive's current folder, and
// \ProgramData on the current drive, so neither counts as absolute. The forward slash in D:/Data
// does.
TEST(ProgramData, MustBeAnAbsoluteWindowsPath) {
    const struct {
        std::optional<std::string> value;
        bool usable;
    } cases[] = {
        {"C:\\ProgramData", true},
        {"D:/Data", true},
        {"\\\\server\\share\\ProgramData", true},
        {std::nullopt, false},
        {"", false},
        {"ProgramData", false},
        {"C:ProgramData", false},
        {"\\ProgramData", false},
    };
    for (const auto& c : cases) {
        const auto dir = program_data_dir_from(c.value);
        EXPECT_EQ(dir.has_value(), c.usable) << c.value.value_or("<unset>");
        if (dir) {
            // The value comes back as it was given; D:/Data keeps its forward slash.
            EXPECT_EQ(dir->string(), *c.value);
        }
        if (!dir) {
            // Empty and relative values give the same message as an unset variable.
            EXPECT_EQ(dir.error().display(), "ProgramData is not set");
        }
    }
}

}  // namespace
}  // namespace corvent::helper
