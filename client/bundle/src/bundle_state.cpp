/*
 * Keeps the record of bundle versions (the good one, one on trial, the previous good one and the
 * blocked list) and converts it to and from JSON. parse gives up on the whole text when a member
 * is present but unreadable, and to_json writes null for empty parts, which parse reads as absent.
 * plan_install picks a slot without changing anything. block_version, record_rollback and
 * demote_good change only the object in memory, so the caller has to save it.
 */
#include "corvent/bundle/bundle_state.hpp"

#include <algorithm>

#include "corvent/base/json.hpp"

namespace corvent::bundle {
namespace {

using json::Json;

constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;

std::optional<Slot> read_slot(const Json& value) {
    if (value == "a") return Slot::A;
    if (value == "b") return Slot::B;
    return std::nullopt;
}

std::optional<std::uint32_t> read_u32(const Json& object, std::string_view key, bool required) {
    const Json* member = json::find_member(object, key);
    // attempts is required, so its absence spoils the trial; faults and healthySecs count as 0
    // when missing or null.
    if (member == nullptr || member->is_null()) return required ? std::nullopt : std::optional<std::uint32_t>(0);
    const auto value = json::as_u64(*member);
    // A larger number is refused rather than cut to 32 bits, where 4294967296 would become 0.
    if (!value || *value > kMaxU32) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// A present member that is neither null nor readable makes the file invalid.
template <typename T>
struct Read {
    // True with an empty value means the member is absent, which parse accepts.
    bool ok = true;
    std::optional<T> value;
};

Read<SlotRef> read_slot_ref(const Json& object, std::string_view key) {
    const Json* member = json::find_member(object, key);
    if (member == nullptr || member->is_null()) return {};
    if (!member->is_object()) return {false, {}};
    const Json* slot = json::find_member(*member, "slot");
    const Json* version = json::find_member(*member, "version");
    const auto s = slot ? read_slot(*slot) : std::nullopt;
    const auto v = version ? json::as_u64(*version) : std::nullopt;
    if (!s || !v) return {false, {}};
    return {true, SlotRef{*s, *v}};
}

Read<Trial> read_trial(const Json& object) {
    const Json* member = json::find_member(object, "trial");
    if (member == nullptr || member->is_null()) return {};
    if (!member->is_object()) return {false, {}};
    // A trial holds slot and version under the same keys as a plain slot reference, so that reader
    // is reused on the same member.
    const auto ref = read_slot_ref(object, "trial");
    const auto attempts = read_u32(*member, "attempts", true);
    const auto faults = read_u32(*member, "faults", false);
    const auto healthy = read_u32(*member, "healthySecs", false);
    if (!ref.ok || !ref.value || !attempts || !faults || !healthy) return {false, {}};
    return {true, Trial{ref.value->slot, ref.value->version, *attempts, *faults, *healthy}};
}

Read<Rollback> read_rollback(const Json& object) {
    const Json* member = json::find_member(object, "lastRollback");
    if (member == nullptr || member->is_null()) return {};
    if (!member->is_object()) return {false, {}};
    const auto version = json::get_u64(*member, "version");
    const auto reason = json::get_string(*member, "reason");
    if (!version || !reason) return {false, {}};
    return {true, Rollback{*version, *reason}};
}

std::optional<std::vector<std::uint64_t>> read_blocked(const Json& object) {
    const Json* member = json::find_member(object, "blocked");
    if (member == nullptr || member->is_null()) return std::vector<std::uint64_t>{};
    if (!member->is_array()) return std::nullopt;
    std::vector<std::uint64_t> blocked;
    for (const Json& entry : *member) {
        const auto version = json::as_u64(entry);
        if (!version) return std::nullopt;
        blocked.push_back(*version);
    }
    // Only the newest entries are kept, as block_version keeps them.
    if (blocked.size() > BundleState::kMaxBlocked) {
        // Entries stand in the order they were blocked, oldest in front. With a limit of 4 and six
        // entries, the first two go.
        blocked.erase(blocked.begin(), blocked.end() - BundleState::kMaxBlocked);
    }
    return blocked;
}

Json slot_ref_json(const std::optional<SlotRef>& ref) {
    if (!ref) return nullptr;
    Json value = Json::object();
    value["slot"] = slot_name(ref->slot);
    value["version"] = ref->version;
    return value;
}

}  // namespace

std::string_view slot_name(Slot slot) { return slot == Slot::A ? "a" : "b"; }
std::string_view slot_directory(Slot slot) { return slot == Slot::A ? "slot-a" : "slot-b"; }

std::string_view to_string(InstallRefusal refusal) {
    switch (refusal) {
        case InstallRefusal::NotNewer: return "not-newer";
        case InstallRefusal::Blocked: return "blocked";
        case InstallRefusal::NoFreeSlot: return "no-free-slot";
    }
    return "not-newer";
}

std::optional<BundleState> BundleState::parse(std::string_view text) {
    // Tested before parsing, so an oversized text costs no parser work.
    if (text.size() > kMaxFileBytes) return std::nullopt;
    const auto document = json::parse_strict(text);
    if (!document || !document->is_object()) return std::nullopt;
    const auto good = read_slot_ref(*document, "good");
    const auto trial = read_trial(*document);
    const auto previous = read_slot_ref(*document, "previous");
    const auto rollback = read_rollback(*document);
    auto blocked = read_blocked(*document);
    const auto sequence = json::get_optional_u64(*document, "revokeSequence");
    // An empty outer optional in sequence refuses the text; an empty inner one becomes 0 below.
    if (!good.ok || !trial.ok || !previous.ok || !rollback.ok || !blocked || !sequence) return std::nullopt;
    return BundleState{good.value, trial.value, previous.value, std::move(*blocked), rollback.value,
                       sequence->value_or(0)};
}

std::string BundleState::to_json() const {
    Json document = Json::object();
    document["good"] = slot_ref_json(good);
    if (trial) {
        Json value = Json::object();
        value["slot"] = slot_name(trial->slot);
        value["version"] = trial->version;
        value["attempts"] = trial->attempts;
        value["faults"] = trial->faults;
        value["healthySecs"] = trial->healthy_secs;
        document["trial"] = std::move(value);
    } else {
        document["trial"] = nullptr;
    }
    document["previous"] = slot_ref_json(previous);
    document["blocked"] = Json::array();
    // The order must survive the round trip, since trimming drops entries from the front.
    for (const auto version : blocked) document["blocked"].push_back(version);
    if (last_rollback) {
        Json value = Json::object();
        value["version"] = last_rollback->version;
        value["reason"] = last_rollback->reason;
        document["lastRollback"] = std::move(value);
    } else {
        document["lastRollback"] = nullptr;
    }
    document["revokeSequence"] = revoke_sequence;
    // Only invalid UTF-8 in a reason could fail, and reasons are fixed words.
    return json::dump_pretty(document).value_or(std::string{});
}

bool BundleState::is_blocked(std::uint64_t version) const { return std::ranges::find(blocked, version) != blocked.end(); }

BundleState::Plan BundleState::plan_install(std::uint64_t version) const {
    // Tested first, so a blocked version that is also too old reports Blocked.
    if (is_blocked(version)) return {std::nullopt, InstallRefusal::Blocked};
    if (trial) {
        // An open trial refuses any further install; this only picks the reason. With a trial at 7
        // and good at 5, version 8 gives NoFreeSlot and version 6 gives NotNewer. A missing good
        // counts as 0.
        const auto newest = std::max(trial->version, good ? good->version : 0);
        return {std::nullopt, version > newest ? InstallRefusal::NoFreeSlot : InstallRefusal::NotNewer};
    }
    if (good && version <= good->version) return {std::nullopt, InstallRefusal::NotNewer};
    if (!good && version == 0) return {std::nullopt, InstallRefusal::NotNewer};
    // The slot that good does not occupy is chosen, or slot A when there is no good. previous is
    // not consulted and may name the chosen slot.
    return {(good && good->slot == Slot::A) ? Slot::B : Slot::A, std::nullopt};
}

void BundleState::block_version(std::uint64_t version) {
    // A version already blocked keeps its place and does not become the newest.
    if (is_blocked(version)) return;
    // Makes room for one more: with a limit of 4 and 1, 2, 3, 4 blocked, 2, 3, 4 remain and 5 is
    // appended.
    if (blocked.size() >= kMaxBlocked) blocked.erase(blocked.begin(), blocked.end() - (kMaxBlocked - 1));
    blocked.push_back(version);
}

void BundleState::record_rollback(std::uint64_t version, std::string_view reason) {
    // Blocking goes with the rollback, so plan_install refuses the same version when it is offered
    // again.
    block_version(version);
    last_rollback = Rollback{version, std::string(reason)};
}

void BundleState::demote_good(std::string_view reason) {
    if (!good) return;
    // Has to run while good still holds the failed version, since the next line overwrites it.
    // With an empty previous, good ends empty too.
    record_rollback(good->version, reason);
    good = previous;
    previous.reset();
}

}  // namespace corvent::bundle
