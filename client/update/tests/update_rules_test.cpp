// The updater's fixed rules: the texts for system errors and failures, the
// names start-up deletes, and the status record byte for byte.
#include <gtest/gtest.h>

#include "corvent/client_update/update_status.hpp"
#include "corvent/client_update/update_texts.hpp"
#include "corvent/client_update/updater.hpp"

namespace corvent::client_update {
namespace update_rules_test {

// The match is by exact code. 34 and 224 sit right beside known codes and must give no text, so a
// range check would fail here.
TEST(ErrorTexts, ExplainKnownWindowsCodesOnly) {
    const std::string denied = "没有权限写入，可能被安全软件拦截，请放行后重试。";
    const std::string busy = "文件被其他程序占用，请稍后重试。";
    const std::string full = "磁盘空间不足，请清理后重试。";
    const std::string virus = "安装程序被安全软件拦截，请在安全软件里放行后重试。";
    const std::vector<std::pair<std::uint32_t, std::optional<std::string>>> codes = {
        {5, denied}, {32, busy}, {33, busy}, {39, full}, {112, full}, {225, virus}, {226, virus},
        {2, std::nullopt}, {0, std::nullopt}, {34, std::nullopt}, {224, std::nullopt},
    };
    for (const auto& [code, text] : codes) {
        const auto got = texts::windows_error_text(code);
        // Copied into a std::string so that both sides are optionals of the same type.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, text) << code;
    }
    struct IoCase {
        std::optional<std::uint32_t> code;
        bool permission;
        std::string text;
    };
    // Shows the order of choice: a known code wins over the permission flag, then the flag, then
    // the fallback. So 32 with the flag set gives the busy text, 2 with the flag gives the denied
    // text, and 2 without it gives the fallback.
    const std::vector<IoCase> io = {
        {112, false, full}, {2, true, denied}, {2, false, "fallback"}, {std::nullopt, false, "fallback"},
        {std::nullopt, true, denied}, {32, true, busy},
    };
    for (const auto& c : io) EXPECT_EQ(texts::io_error_text(c.code, c.permission, "fallback"), c.text);
}

TEST(ErrorTexts, NameEachDownloadFailureKind) {
    using Kind = update::DownloadFailure::Kind;
    // A storage failure uses the system's text when its code is known, as 112 is. With the unknown
    // code 2, or no code, it falls back to the general storage text.
    const std::vector<std::pair<update::DownloadFailure, std::string>> cases = {
        {{Kind::Network, std::nullopt, ""}, "下载更新失败，请检查网络后重试。"},
        {{Kind::Verification, std::nullopt, ""}, "安装包校验失败，已丢弃，请稍后重试。"},
        {{Kind::Storage, 112u, ""}, "磁盘空间不足，请清理后重试。"},
        {{Kind::Storage, 2u, ""}, "保存更新包失败，请检查磁盘空间后重试。"},
        {{Kind::Storage, std::nullopt, ""}, "保存更新包失败，请检查磁盘空间后重试。"},
    };
    for (const auto& [failure, text] : cases) EXPECT_EQ(texts::download_failure_text(failure), text);
}

TEST(RollbackNotice, TellsOfTheSevenDayBlockOnlyWhenBlocked) {
    EXPECT_EQ(texts::rollback_notice_text("1.0.26", "1.0.25", true),
              "新版本 1.0.26 更新后启动异常，已自动恢复为 1.0.25，7 天内不会再自动安装这个版本。");
    EXPECT_EQ(texts::rollback_notice_text("1.0.26", "1.0.25", false),
              "新版本 1.0.26 更新后启动异常，已自动恢复为 1.0.25。");
}

// A name is stale when it ends in ".part" or when it is an installer of the running version or an
// older one. Versions compare by number, so "01.0.025" equals 1.0.25 and is deleted. Case matters,
// and a version that cannot be read, such as "1.0.x" or an empty one, leaves the file in place.
TEST(StaleUpdateFiles, AreOldInstallersAndPartialDownloads) {
    const update::Version running{1, 0, 25};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"quendara-1.0.25-setup.exe", true},  {"quendara-1.0.9-setup.exe", true},
        {"anything.part", true},              {".part", true},
        {"quendara-1.0.26-setup.exe", false}, {"quendara-1.0.x-setup.exe", false},
        {"Quendara-1.0.1-setup.exe", false},  {"rollback", false},
        {"quendara-1.0.1-setup.EXE", false},  {"x.PART", false},
        {"quendara--setup.exe", false},       {"quendara-01.0.025-setup.exe", true},
    };
    for (const auto& [name, stale] : cases) EXPECT_EQ(is_stale_update_file(name, running), stale) << name;
}

// The comparison is on the text, so the order of the keys counts as well as their values.
TEST(UpdateStatusRecord, IsWrittenKeyForKeyInItsOrder) {
    struct Case {
        UpdateStatus status;
        std::string json;
    };
    // "blocked" is left out when false and "notice" when empty, as the third case shows against
    // the others. "notes" and "forced" are different: the ready phase writes them even when they
    // are empty and false.
    const std::vector<Case> cases = {
        {{"1.0.25", true, false, std::nullopt, phase::Idle{}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"idle"})"},
        {{"1.0.25", true, false, std::nullopt, phase::Downloading{"1.0.26", 1048576, 52428800}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"downloading","version":"1.0.26","done":1048576,"total":52428800})"},
        {{"1.0.25", false, true, "n", phase::Available{"1.0.26", "x", true, 7}},
         R"({"currentVersion":"1.0.25","autoInstall":false,"blocked":true,"notice":"n","phase":"available","version":"1.0.26","notes":"x","forced":true,"size":7})"},
        {{"1.0.25", true, false, std::nullopt, phase::Ready{"1.0.26", "", false}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"ready","version":"1.0.26","notes":"","forced":false})"},
        {{"1.0.25", true, false, std::nullopt, phase::Failed{"m"}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"failed","message":"m"})"},
        {{"1.0.25", true, false, std::nullopt, phase::UpToDate{}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"upToDate"})"},
        {{"1.0.25", true, false, std::nullopt, phase::Checking{}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"checking"})"},
        {{"1.0.25", true, false, std::nullopt, phase::Installing{}},
         R"({"currentVersion":"1.0.25","autoInstall":true,"phase":"installing"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(*json::dump_compact(c.status.to_json()), c.json);
}

}  // namespace update_rules_test
}  // namespace corvent::client_update
