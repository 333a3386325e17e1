/*
 * Checks the words of the route mode and two file-backed stores, one for that mode and one for a
 * map of string choices. Each store test works in a fresh TempDir and compares the store's memory
 * with the file's text or with a second store opened on the same path. A missing or malformed file
 * loads as the default, Rule or an empty map, and stays as it was. A write that fails still
 * changes memory, and a later one brings the file up to date. The concurrent tests join their
 * threads before comparing, because file and memory are compared only once the writers are done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/route_mode.hpp"
#include "corvent/client_runtime/selection_store.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client_runtime {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

TEST(RouteModeWords, OnlyTheExactLowerCaseWordsParse) {
    EXPECT_EQ(parse_route_mode("rule"), RouteMode::Rule);
    EXPECT_EQ(parse_route_mode("global"), RouteMode::Global);
    // The match is exact: other case, a leading blank and the empty string are refused, not
    // trimmed or folded.
    for (std::string_view word : {"Rule", "GLOBAL", "direct", "", " global"}) {
        EXPECT_EQ(parse_route_mode(word), std::nullopt) << word;
    }
    EXPECT_EQ(parse_route_mode(route_mode_word(RouteMode::Global)), RouteMode::Global);
    EXPECT_EQ(parse_route_mode(route_mode_word(RouteMode::Rule)), RouteMode::Rule);
}

TEST(RouteModeStore, LoadsOnlyAJsonStringOfAKnownMode) {
    struct Case {
        std::optional<std::string> file;  // none: no file at all
        RouteMode expected;
    };
    // The whole file must be one JSON string. Blanks around it are fine, but bare global without
    // quotes, a second value after the first, or the word inside an array all give Rule.
    const std::vector<Case> cases = {
        {std::nullopt, RouteMode::Rule}, {"\"global\"", RouteMode::Global}, {" \"global\"\n", RouteMode::Global},
        {"\"rule\"", RouteMode::Rule},   {"\"Global\"", RouteMode::Rule},   {"global", RouteMode::Rule},
        {"1", RouteMode::Rule},          {"{}", RouteMode::Rule},           {"", RouteMode::Rule},
        {"\"global\" \"rule\"", RouteMode::Rule}, {"[\"global\"]", RouteMode::Rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        TempDir dir;
        if (c.file) write_text(dir / "route-mode.json", *c.file);
        RouteModeStore store(dir / "route-mode.json");
        EXPECT_EQ(store.get(), c.expected);
        // Loading neither creates a missing file nor deletes one it could not use.
        EXPECT_EQ(std::filesystem::exists(dir / "route-mode.json"), c.file.has_value());
    }
}

TEST(RouteModeStore, SetWritesTheWordAsAJsonStringAndReloads) {
    TempDir dir;
    RouteModeStore store(dir / "route-mode.json");
    store.set(RouteMode::Global);
    EXPECT_EQ(store.get(), RouteMode::Global);
    EXPECT_EQ(read_text(dir / "route-mode.json"), "\"global\"");
    // A fresh store has only the file to go by, so this proves the mode reached the disk.
    EXPECT_EQ(RouteModeStore(dir / "route-mode.json").get(), RouteMode::Global);
    store.set(RouteMode::Rule);
    EXPECT_EQ(RouteModeStore(dir / "route-mode.json").get(), RouteMode::Rule);
    // The folder holds just the one file, so a save must leave no temporary file behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"route-mode.json"});
}

TEST(RouteModeStore, ConcurrentSetsLeaveTheFileAgreeingWithMemory) {
    TempDir dir;
    RouteModeStore store(dir / "route-mode.json");
    for (int round = 0; round < 100; ++round) {
        {
            // Two opposite sets released at once, as two commands would be.
            std::promise<void> go;
            // Shared, because both threads wait on the same start; a plain future belongs to one
            // waiter.
            const std::shared_future<void> start = go.get_future().share();
            // Declared after the promise and the future, so at the end of the block both threads
            // are joined before the things they use are destroyed.
            std::jthread global([&] {
                start.wait();
                store.set(RouteMode::Global);
            });
            std::jthread rule([&] {
                start.wait();
                store.set(RouteMode::Rule);
            });
            go.set_value();
        }
        // Either mode may win the round. What must hold is that the last mode written to the file
        // is also the last one put in memory.
        ASSERT_EQ(RouteModeStore(dir / "route-mode.json").get(), store.get()) << "round " << round;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"route-mode.json"});
}

TEST(RouteModeStore, AFailedWriteKeepsTheModeAndTheNextSetRepairsTheFile) {
    TempDir dir;
    const auto path = dir / "missing" / "route-mode.json";
    RouteModeStore store(path);
    store.set(RouteMode::Global);  // the folder does not exist: silently not written
    EXPECT_EQ(store.get(), RouteMode::Global);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::create_directories(path.parent_path());
    // The mode is the same as the one already held, so set must write even without a change;
    // skipping equal values would leave the file missing.
    store.set(RouteMode::Global);
    EXPECT_EQ(read_text(path), "\"global\"");
}

TEST(SelectionStore, LoadsOnlyAnObjectOfStrings) {
    struct Case {
        std::optional<std::string> file;
        SelectionMap expected;
    };
    // Loading is all or nothing: in {"A":"x","B":1} the number also discards the good entry A, and
    // a key given twice empties the map instead of letting one value win.
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {"{}", {}},
        {R"({"A":"x","B":"y"})", {{"A", "x"}, {"B", "y"}}},
        {R"({ "节点选择" : "香港 01" })", {{"节点选择", "香港 01"}}},
        {R"({"A":"x","B":1})", {}},
        {R"({"A":"x","A":"y"})", {}},
        {R"(["A","x"])", {}},
        {R"("A")", {}},
        {R"({"A":"x")", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        TempDir dir;
        if (c.file) write_text(dir / "selections.json", *c.file);
        SelectionStore store(dir / "selections.json");
        EXPECT_EQ(store.snapshot(), c.expected);
        EXPECT_EQ(std::filesystem::exists(dir / "selections.json"), c.file.has_value());
    }
}

SelectionMap file_map(const std::filesystem::path& path) {
    const auto value = json::parse_strict(read_text(path));
    // An unreadable file becomes a marker entry holding its text, so a failed comparison prints
    // what was in the file.
    if (!value || !value->is_object()) return {{"<unreadable>", read_text(path)}};
    SelectionMap map;
    for (const auto& [key, node] : value->items()) map[key] = node.is_string() ? node.get<std::string>() : "<?>";
    return map;
}

TEST(SelectionStore, SavesRewriteTheWholeFileCompactly) {
    TempDir dir;
    const auto path = dir / "selections.json";
    SelectionStore store(path);
    EXPECT_EQ(store.get("A"), std::nullopt);

    store.save("A", "x");
    EXPECT_EQ(read_text(path), R"({"A":"x"})");
    store.save("B", "节点 2");
    // Compared as a map, so the order of the keys in the file does not matter here; the exact text
    // is checked above with one key.
    EXPECT_EQ(file_map(path), (SelectionMap{{"A", "x"}, {"B", "节点 2"}}));
    store.save("A", "z");
    EXPECT_EQ(file_map(path), (SelectionMap{{"A", "z"}, {"B", "节点 2"}}));

    EXPECT_EQ(store.get("A"), "z");
    EXPECT_EQ(SelectionStore(path).snapshot(), store.snapshot());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"selections.json"});
}

TEST(SelectionStore, AFailedWriteKeepsTheChoiceAndTheNextSaveRepairsTheFile) {
    TempDir dir;
    const auto path = dir / "missing" / "selections.json";
    SelectionStore store(path);
    store.save("A", "x");
    EXPECT_EQ(store.get("A"), "x");
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::create_directories(path.parent_path());
    store.save("B", "y");
    // A is in the file although its own write failed, because each save writes the whole map from
    // memory and not just the new entry.
    EXPECT_EQ(file_map(path), (SelectionMap{{"A", "x"}, {"B", "y"}}));
}

TEST(SelectionStore, ConcurrentSavesLeaveTheFileHoldingTheWholeMap) {
    TempDir dir;
    SelectionStore store(dir / "selections.json");
    {
        // The vector's destructor joins the four writers at the end of the block, before the store
        // is read.
        std::vector<std::jthread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&store, w] {
                // Each writer has its own key and saves n0 to n9 in order, so every key must end
                // at n9 however the threads interleave. A file missing another writer's key would
                // mean a stale map was written last.
                for (int i = 0; i < 10; ++i) store.save("G" + std::to_string(w), "n" + std::to_string(i));
            });
        }
    }
    const SelectionMap expected = {{"G0", "n9"}, {"G1", "n9"}, {"G2", "n9"}, {"G3", "n9"}};
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(file_map(dir / "selections.json"), expected);
}

}  // namespace
}  // namespace corvent::client_runtime
