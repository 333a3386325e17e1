#pragma once
// The persistent record of the UI bundles, "state.json": which versions are
// good, on trial, previous or blocked, the last rollback and the revocation
// sequence; and the rules that change it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::bundle {

enum class Slot { A, B };

std::string_view slot_name(Slot slot);         // "a", "b"
std::string_view slot_directory(Slot slot);    // "slot-a", "slot-b"

struct SlotRef {
    Slot slot = Slot::A;
    std::uint64_t version = 0;
    friend bool operator==(const SlotRef&, const SlotRef&) = default;
};

struct Trial {
    Slot slot = Slot::A;
    std::uint64_t version = 0;
    std::uint32_t attempts = 0;      // launches since the last ready report
    std::uint32_t faults = 0;        // heartbeat faults
    std::uint32_t healthy_secs = 0;  // healthy time credited
    friend bool operator==(const Trial&, const Trial&) = default;
};

struct Rollback {
    std::uint64_t version = 0;
    std::string reason;
    friend bool operator==(const Rollback&, const Rollback&) = default;
};

enum class InstallRefusal { NotNewer, Blocked, NoFreeSlot };
std::string_view to_string(InstallRefusal refusal);  // "not-newer", "blocked", "no-free-slot"

struct BundleState {
    static constexpr std::size_t kMaxBlocked = 320;
    static constexpr std::size_t kMaxFileBytes = 65535;

    std::optional<SlotRef> good;
    std::optional<Trial> trial;
    std::optional<SlotRef> previous;
    std::vector<std::uint64_t> blocked;  // oldest first
    std::optional<Rollback> last_rollback;
    std::uint64_t revoke_sequence = 0;

    friend bool operator==(const BundleState&, const BundleState&) = default;

    // The file's content; nothing when it is not a valid state.
    static std::optional<BundleState> parse(std::string_view text);
    // All six keys in their order, two blanks per level.
    std::string to_json() const;

    bool is_blocked(std::uint64_t version) const;
    // The slot a new trial of `version` goes into.
    struct Plan {
        std::optional<Slot> slot;
        std::optional<InstallRefusal> refusal;
    };
    Plan plan_install(std::uint64_t version) const;
    void block_version(std::uint64_t version);
    void record_rollback(std::uint64_t version, std::string_view reason);
    void demote_good(std::string_view reason);
};

}  // namespace corvent::bundle
