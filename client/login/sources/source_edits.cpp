// Removing and renaming sources: changes of the book alone, which never touch the committed profile.
#include <algorithm>
#include <mutex>
#include <utility>

#include "../src/command_arguments.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/source_commands.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

using detail::refused;

// Covers 0x00 to 0x1F and 0x7F to 0x9F, both ends included; a space (0x20) and a no-break space
// (0xA0) pass.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// 1 to kMaxSourceNameChars Unicode scalar values, none of them a control character.
bool is_valid_source_name(std::string_view name) {
    std::size_t count = 0;
    // The loop has no increment of its own: `next_code_point` moves `i` past what it decoded.
    for (std::size_t i = 0; i < name.size();) {
        const std::optional<char32_t> c = utf::next_code_point(name, i);
        // Counts code points, not bytes: a four-byte emoji adds 1. The 80th character still
        // passes, the 81st makes the count 81 and is refused.
        if (!c || is_control(*c) || ++count > kMaxSourceNameChars) return false;
    }
    return count > 0;
}

}  // namespace

// An unknown id passes through the same steps: nothing is erased, the book is saved with its items
// unchanged and the answer is null.
AccountCommandResult source_remove(AppState& state, const json::Json* request) {
    auto id = detail::text_member(detail::argument_object(request), "id");
    if (!id) return std::unexpected(std::move(id.error()));

    const std::lock_guard book_lock(source_book_lock());
    // Read before the book is loaded, so that a sign-out at any point after it makes the save fail
    // instead of bringing the book back.
    const std::uint64_t epoch = detail::current_epoch(state);
    auto held = detail::load_book(state);
    if (!held) return refused(held.error());
    std::vector<SourceItem>& items = held->book.items;
    const secret::SecretText current = state.current_subscription_link();
    const auto in_use = [&](const SourceItem& item) { return item.id == *id && item.url == current.view(); };
    if (std::any_of(items.begin(), items.end(), in_use)) return refused(Kind::Unsupported);

    // The link is wiped here because the wipe in `HeldBook`'s destructor reaches only items still
    // in the book.
    std::erase_if(items, [&](SourceItem& item) {
        if (item.id != *id) return false;
        secret::wipe(item.url);
        return true;
    });
    if (auto saved = detail::save_book_in_epoch(state, epoch, held->book); !saved) return refused(saved.error());
    // Comes after the save, so a failed save leaves the plan in place along with the item it
    // belongs to.
    state.remove_claude_plan(item_source_key(*id));
    return json::Json(nullptr);
}

// Changes the item in the book first and, when that source is in use, the name shown by the
// running session as well.
AccountCommandResult source_rename(AppState& state, const json::Json* request) {
    const json::Json& object = detail::argument_object(request);
    auto id = detail::text_member(object, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto name = detail::text_member(object, "name");
    if (!name) return std::unexpected(std::move(name.error()));

    const std::lock_guard book_lock(source_book_lock());
    if (*id == kHomeSourceId) return refused(Kind::Unsupported);  // the home source keeps its name
    const std::string_view trimmed = utf::trim_white_space(*name);
    if (!is_valid_source_name(trimmed)) return refused(Kind::InvalidRequest);
    const std::uint64_t epoch = detail::current_epoch(state);
    auto held = detail::load_book(state);
    if (!held) return refused(held.error());
    SourceItem* item = detail::find_item(held->book, *id);
    if (item == nullptr) return refused(Kind::Unsupported);
    item->name = std::string(trimmed);
    // Marks the name as the user's, which makes later downloads and installs leave it alone.
    item->custom_name = true;
    if (auto saved = detail::save_book_in_epoch(state, epoch, held->book); !saved) return refused(saved.error());
    // Has to follow the save, not sit inside it: both calls take the epoch lock themselves.
    if (item->url == state.current_subscription_link().view()) detail::rename_session(state, epoch, trimmed);
    return json::Json(nullptr);
}

}  // namespace corvent::login
