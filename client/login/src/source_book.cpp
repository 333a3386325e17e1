// The records of the source book as JSON, and the changes made to a book in memory.
#include "corvent/login/source_book.hpp"

#include <chrono>

#include "corvent/base/uuid.hpp"

namespace corvent::login {
namespace {

using json::Json;
// The error is plain text that grows a prefix at each level on its way up. An item whose stats is
// a number fails the book with "items: stats: stats must be a JSON object".
template <typename T>
using Result = std::expected<T, std::string>;

std::unexpected<std::string> error_of(const json::JsonError& error) { return std::unexpected(error.message); }

Result<void> require_object(const Json& value, std::string_view record) {
    if (!value.is_object()) return std::unexpected(std::string(record) + " must be a JSON object");
    return {};
}

// An optional member holding a record: absent and null both give none.
template <typename Record>
Result<std::optional<Record>> optional_record(const Json& object, std::string_view key) {
    const Json* member = json::find_member(object, key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    auto record = Record::from_json(*member);
    if (!record) return std::unexpected(std::string(key) + ": " + record.error());
    return std::move(*record);
}

// Writes null instead of leaving the key out; optional_record reads both as none, so an empty
// value survives the round trip.
template <typename Record>
Json optional_json(const std::optional<Record>& record) {
    return record ? record->to_json() : Json(nullptr);
}

}  // namespace

std::uint64_t system_unix_ms() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge time:
    // -1 would become 18446744073709551615. It is reported as 0 instead.
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

// The usage record is required, while a missing time is read as 0 and a missing entity tag as
// none.
Result<SourceStats> SourceStats::from_json(const Json& value) {
    if (auto object = require_object(value, "stats"); !object) return std::unexpected(object.error());
    auto usage_member = json::member(value, "usage");
    if (!usage_member) return error_of(usage_member.error());
    auto usage = auth::SubscriptionUsage::from_json(**usage_member);
    if (!usage) return std::unexpected("usage: " + usage.error());
    auto updated = json::get_optional_u64(value, "updatedAtMs");
    if (!updated) return error_of(updated.error());
    auto etag = json::get_optional_string(value, "etag");
    if (!etag) return error_of(etag.error());
    return SourceStats{std::move(*usage), updated->value_or(0), std::move(*etag)};
}

// The keys have to match from_json letter for letter. updatedAtMs is in camel case, unlike the
// book's own keys, and a misspelt one would not fail on reading: the time would quietly come back
// as 0.
Json SourceStats::to_json() const {
    Json out = Json::object();
    out["usage"] = usage.to_json();
    out["updatedAtMs"] = updated_at_ms;
    out["etag"] = etag ? Json(*etag) : Json(nullptr);
    return out;
}

Result<HomeSource> HomeSource::from_json(const Json& value) {
    if (auto object = require_object(value, "home"); !object) return std::unexpected(object.error());
    auto url = json::get_string(value, "url");
    if (!url) return error_of(url.error());
    auto name = json::get_string(value, "name");
    if (!name) return error_of(name.error());
    return HomeSource{std::move(*url), std::move(*name)};
}

Json HomeSource::to_json() const {
    Json out = Json::object();
    out["url"] = url;
    out["name"] = name;
    return out;
}

Result<SourceItem> SourceItem::from_json(const Json& value) {
    if (auto object = require_object(value, "item"); !object) return std::unexpected(object.error());
    SourceItem item;
    // Pairs each required key with the field it fills, so one loop reads all three. The first
    // failure returns, and the half-filled local item is dropped.
    const std::pair<const char*, std::string*> texts[] = {{"id", &item.id}, {"name", &item.name}, {"url", &item.url}};
    for (const auto& [key, target] : texts) {
        auto text = json::get_string(value, key);
        if (!text) return error_of(text.error());
        *target = std::move(*text);
    }
    auto custom = json::get_optional_bool(value, "custom_name");
    if (!custom) return error_of(custom.error());
    // A record without the flag counts as named by the user, so its name is still shown as a
    // custom one. Entries made by find_or_add store false explicitly.
    item.custom_name = custom->value_or(true);
    auto stats = optional_record<SourceStats>(value, "stats");
    if (!stats) return std::unexpected(stats.error());
    item.stats = std::move(*stats);
    return item;
}

Json SourceItem::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["url"] = url;
    out["custom_name"] = custom_name;
    out["stats"] = optional_json(stats);
    return out;
}

// All or nothing: one bad item refuses the whole book, so callers never get a partial list. The
// items array must be present even when empty, while home and home_stats may be absent or null.
// Items keep their stored order.
Result<SourceBook> SourceBook::from_json(const Json& value) {
    if (auto object = require_object(value, "source book"); !object) return std::unexpected(object.error());
    SourceBook book;
    auto home = optional_record<HomeSource>(value, "home");
    if (!home) return std::unexpected(home.error());
    book.home = std::move(*home);
    auto items = json::member(value, "items");
    if (!items) return error_of(items.error());
    if (!(*items)->is_array()) return std::unexpected("items must be an array");
    for (const Json& element : **items) {
        auto item = SourceItem::from_json(element);
        if (!item) return std::unexpected("items: " + item.error());
        book.items.push_back(std::move(*item));
    }
    auto stats = optional_record<SourceStats>(value, "home_stats");
    if (!stats) return std::unexpected(stats.error());
    book.home_stats = std::move(*stats);
    return book;
}

Json SourceBook::to_json() const {
    Json out = Json::object();
    out["home"] = optional_json(home);
    Json list = Json::array();
    for (const SourceItem& item : items) list.push_back(item.to_json());
    out["items"] = std::move(list);
    out["home_stats"] = optional_json(home_stats);
    return out;
}

// Compares links as exact text, so two spellings of one address make two entries. A known link
// returns its entry unchanged, with its id and name; calling twice with the same link adds one
// item. The result is a copy, so editing it does not change the book, and a new item lasts only if
// the caller saves the book.
SourceItem SourceBook::find_or_add(std::string_view link) {
    for (const SourceItem& item : items) {
        if (item.url == link) return item;
    }
    // The false marks the name as not chosen by the user; statistics stay empty until record_fetch
    // finds this link.
    items.push_back(SourceItem{uuid::new_v4(), std::string(kImportedSourceName), std::string(link), false, std::nullopt});
    return items.back();
}

// Picks one target and replaces its statistics whole, so a fetch without an entity tag clears the
// earlier tag. A link that matches nothing leaves the book as it was and adds no entry.
void SourceBook::record_fetch(std::string_view link, bool home_flag, const auth::SubscriptionUsage& usage,
                              std::optional<std::string> etag, const WallClock& clock) {
    std::optional<SourceStats>* target = nullptr;
    // The flag alone is enough: the link is not compared then, and the book need not have a home
    // record. Home also wins over the list, so an item with the home's link keeps its old
    // statistics.
    if (home_flag || (home && home->url == link)) {
        target = &home_stats;
    } else {
        for (SourceItem& item : items) {
            if (item.url == link) {
                // Points into the items vector, which stays valid because nothing is added to the
                // list before the assignment below.
                target = &item.stats;
                break;
            }
        }
    }
    if (target == nullptr) return;
    *target = SourceStats{usage, clock(), std::move(etag)};
}

// Gives out the host, or null when there is none, and has no key for the full link.
Json SourceView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["active"] = active;
    out["home"] = home;
    out["host"] = host ? Json(*host) : Json(nullptr);
    out["stats"] = optional_json(stats);
    return out;
}

}  // namespace corvent::login
