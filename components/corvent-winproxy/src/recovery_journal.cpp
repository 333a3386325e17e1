/*
 * Keeps the user's earlier proxy values in a registry key, with the owning process and the
 * endpoint, so that they can be put back later. write stores everything with Active at 0 and
 * raises it last; mark_applied and deactivate then change one flag in place, and clear removes the
 * tree. read insists on a complete journal, whereas read_active and read_owner look only at the
 * values they need and can still answer when the snapshot is damaged.
 */
#include "corvent/winproxy/recovery_journal.hpp"

#include <cstdint>

#include "utf16_bytes.hpp"

namespace corvent::winproxy {
namespace {

// read falls back on these when a journal lacks the endpoint texts, so changing them changes what
// such a journal is taken to mean.
constexpr std::string_view kDefaultEndpointServer = "127.0.0.1:7890";
constexpr std::string_view kDefaultEndpointOverride = "<local>;localhost;127.*";

// Builds names such as "ProxyEnable.Type"; read and write must use the same suffixes.
std::string value_key(ProxyValueName name, std::string_view suffix) {
    return std::string(value_name(name)) + std::string(suffix);
}

// A value of the wrong type or length reads like corrupt registry data.
BackendError invalid_data(std::string_view context) {
    return BackendError::from_os(std::string(context), kErrorInvalidData);
}

// Accepts both byte orders: 01 00 00 00 as DWORD and 00 00 00 01 as big-endian DWORD both give 1.
// The byte shifted by 24 is widened first because it could reach the sign bit of int.
std::optional<std::uint32_t> decode_number(const RegistryValue& value) {
    if (value.bytes.size() != 4) return std::nullopt;
    const auto& b = value.bytes;
    if (value.type == kRegDword) return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (value.type == kRegDwordBigEndian) return b[3] | b[2] << 8 | b[1] << 16 | static_cast<std::uint32_t>(b[0]) << 24;
    return std::nullopt;
}

// Each byte is widened before the shift, since shifts of up to 56 bits need a 64-bit operand.
std::optional<std::uint64_t> decode_number64(const RegistryValue& value) {
    if (value.type != kRegQword || value.bytes.size() != 8) return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < 8; ++i) number |= static_cast<std::uint64_t>(value.bytes[i]) << (8 * i);
    return number;
}

// Takes the expandable and multi-string types too, unlike text_view, which accepts plain strings
// only. References in expandable text stay as they are.
std::optional<std::string> decode_text(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) return std::nullopt;
    auto units = utf16_units(value.bytes);
    if (!units) return std::nullopt;
    drop_trailing_nuls(*units);
    return utf::utf16_to_utf8(*units);
}

// Reads `name` and decodes it; `required` turns a missing value into a failure.
template <typename Decode>
auto read_value(RegistryKey& key, std::string_view name, std::string_view context, Decode decode)
    -> BackendResult<std::optional<typename decltype(decode(std::declval<RegistryValue>()))::value_type>> {
    // A missing value is a success holding nullopt, while one that exists but does not decode is
    // an error, so damaged data never passes for an absent value.
    auto raw = key.query(name);
    if (!raw) {
        if (is_missing(raw.error())) return std::nullopt;
        return std::unexpected(BackendError::from_os(std::string(context), raw.error()));
    }
    auto decoded = decode(*raw);
    if (!decoded) return std::unexpected(invalid_data(context));
    return std::move(*decoded);
}

// Turns the inner nullopt into a file-not-found error, so a missing value reads like any other
// failed step.
template <typename T>
BackendResult<T> required(BackendResult<std::optional<T>> read, std::string_view context) {
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::unexpected(BackendError::from_os(std::string(context), kErrorFileNotFound));
    return std::move(**read);
}

constexpr auto as_number = [](const RegistryValue& v) { return decode_number(v); };
constexpr auto as_number64 = [](const RegistryValue& v) { return decode_number64(v); };
constexpr auto as_text = [](const RegistryValue& v) { return decode_text(v); };
// Cannot fail, so the saved bytes are taken whatever registry type holds them.
constexpr auto as_raw = [](const RegistryValue& v) { return std::optional<RegistryValue>(v); };

BackendResult<void> set_value(RegistryKey& key, std::string_view name, const RegistryValue& value,
                              std::string_view context) {
    if (auto done = key.set(name, value); !done) {
        return std::unexpected(BackendError::from_os(std::string(context), done.error()));
    }
    return {};
}

// A tree that is already gone counts as deleted, so clearing twice succeeds.
BackendResult<void> delete_journal_tree(Registry& registry, std::string_view key, std::string_view context) {
    if (auto deleted = registry.delete_tree(key); !deleted && !is_missing(deleted.error())) {
        return std::unexpected(BackendError::from_os(std::string(context), deleted.error()));
    }
    return {};
}

// Deactivate and mark applied: set one flag in the existing journal and flush.
BackendResult<void> set_flag(Registry& registry, std::string_view key_path, std::string_view name, std::uint32_t number,
                             std::string_view set_context, std::string_view flush_context) {
    // Opens but never creates: with no journal present this fails, instead of leaving a key that
    // has a flag but no owner or snapshot.
    auto key = registry.open_key(key_path, KeyAccess::Set);
    if (!key) return std::unexpected(BackendError::from_os("open recovery journal", key.error()));
    if (auto done = set_value(**key, name, RegistryValue::dword(number), set_context); !done) return done;
    // Flushed before returning, so a caller's next step does not run ahead of the flag on disk.
    if (auto flushed = (*key)->flush(); !flushed) {
        return std::unexpected(BackendError::from_os(std::string(flush_context), flushed.error()));
    }
    return {};
}

}  // namespace

// Gives nullopt only when the key itself is missing. A journal that lacks a required value is an
// error, so it is not mistaken for "nothing to restore".
BackendResult<std::optional<RecoveryJournal>> RecoveryJournal::read(Registry& registry, std::string_view key_path) {
    auto opened = registry.open_key(key_path, KeyAccess::Query);
    if (!opened) {
        if (is_missing(opened.error())) return std::nullopt;
        return std::unexpected(BackendError::from_os("open recovery journal", opened.error()));
    }
    RegistryKey& key = **opened;
    RecoveryJournal journal;

    constexpr std::string_view optional_context = "read optional journal value";
    auto active = read_value(key, "Active", optional_context, as_number);
    if (!active) return std::unexpected(std::move(active.error()));
    // Only a stored 1 means active; a missing value or another number reads as false.
    journal.active = *active == 1u;
    auto applied = read_value(key, "Applied", optional_context, as_number);
    if (!applied) return std::unexpected(std::move(applied.error()));
    journal.applied = *applied == 1u;

    constexpr std::string_view pid_context = "read journal owner PID";
    // The process id and the creation time are both required, because Windows reuses ids and
    // owner_alive compares the times to notice that.
    auto pid = required(read_value(key, "OwnerPid", pid_context, as_number), pid_context);
    if (!pid) return std::unexpected(std::move(pid.error()));
    constexpr std::string_view time_context = "read journal owner creation time";
    auto created = required(read_value(key, "OwnerCreationTime", time_context, as_number64), time_context);
    if (!created) return std::unexpected(std::move(created.error()));
    journal.owner = ProcessIdentity{*pid, *created};

    auto server = read_value(key, "EndpointServer", optional_context, as_text);
    if (!server) return std::unexpected(std::move(server.error()));
    // The default replaces a missing value only; a stored empty text stays empty.
    journal.endpoint_server = server->value_or(std::string(kDefaultEndpointServer));
    auto override_list = read_value(key, "EndpointOverride", optional_context, as_text);
    if (!override_list) return std::unexpected(std::move(override_list.error()));
    journal.endpoint_override = override_list->value_or(std::string(kDefaultEndpointOverride));

    for (const ProxyValueName name : kProxyValueNames) {
        constexpr std::string_view marker_context = "read journal snapshot marker";
        auto exists = required(read_value(key, value_key(name, ".Exists"), marker_context, as_number), marker_context);
        if (!exists) return std::unexpected(std::move(exists.error()));
        // A marker of 0 records that the user had no such value. It is kept as an explicit
        // nullopt, and the type and data are not looked at.
        if (*exists == 0) {
            journal.snapshot[name] = std::nullopt;
            continue;
        }
        constexpr std::string_view type_context = "read journal snapshot type";
        auto type = required(read_value(key, value_key(name, ".Type"), type_context, as_number), type_context);
        if (!type) return std::unexpected(std::move(type.error()));
        constexpr std::string_view data_context = "read journal snapshot data";
        auto data = required(read_value(key, value_key(name, ".Data"), data_context, as_raw), data_context);
        if (!data) return std::unexpected(std::move(data.error()));
        // The registry type of the data value itself is dropped in favour of the saved one: a
        // ProxyEnable of 1 comes back from type 4 and bytes 01 00 00 00.
        journal.snapshot[name] = RegistryValue{std::move(data->bytes), *type};
    }
    return journal;
}

// Not atomic: once the old tree is gone, a failure before Active is raised leaves a partial
// journal. read_active reports that as inactive, while read fails if a required value is lacking.
BackendResult<void> RecoveryJournal::write(Registry& registry, std::string_view key_path) const {
    // The old tree goes first so that no ".Type" or ".Data" of an earlier
    // snapshot survives into this one.
    if (auto cleared = delete_journal_tree(registry, key_path, "clear old recovery journal"); !cleared) return cleared;
    auto created = registry.create_key(key_path);
    if (!created) return std::unexpected(BackendError::from_os("create recovery journal", created.error()));
    RegistryKey& key = **created;

    constexpr std::string_view header_context = "write recovery journal header";
    const std::pair<std::string_view, RegistryValue> header[] = {
        {"OwnerPid", RegistryValue::dword(owner.pid)},
        {"OwnerCreationTime", RegistryValue::qword(owner.creation_time)},
        // Until the last value is in place the journal records no change.
        {"Active", RegistryValue::dword(0)},
        {"Applied", RegistryValue::dword(applied ? 1 : 0)},
        {"EndpointServer", RegistryValue::text(endpoint_server)},
        {"EndpointOverride", RegistryValue::text(endpoint_override)},
    };
    // Active is among these values, so it is already 0 before the first snapshot value is written.
    for (const auto& [name, value] : header) {
        if (auto done = set_value(key, name, value, header_context); !done) return done;
    }

    for (const ProxyValueName name : kProxyValueNames) {
        // A name missing from the snapshot is written as absent, so each name gets the marker that
        // read requires.
        const ProxyEntry entry = entry_of(snapshot, name);
        if (auto done = set_value(key, value_key(name, ".Exists"), RegistryValue::dword(entry ? 1 : 0),
                                  "write recovery snapshot marker");
            !done) {
            return done;
        }
        if (!entry) continue;
        constexpr std::string_view value_context = "write recovery snapshot value";
        if (auto done = set_value(key, value_key(name, ".Type"), RegistryValue::dword(entry->type), value_context);
            !done) {
            return done;
        }
        // Stored as binary so that the bytes survive unchanged, even for a malformed string or
        // number; the true type sits beside them in ".Type".
        if (auto done =
                set_value(key, value_key(name, ".Data"), RegistryValue{entry->bytes, kRegBinary}, value_context);
            !done) {
            return done;
        }
    }

    // Comes after the whole snapshot, so an Active of 1 implies that each value needed for a
    // restore was written.
    if (active) {
        if (auto done = set_value(key, "Active", RegistryValue::dword(1), header_context); !done) return done;
    }
    // A caller should touch the proxy settings only after this succeeds; otherwise a crash could
    // leave them changed with no journal on disk.
    if (auto flushed = key.flush(); !flushed) {
        return std::unexpected(BackendError::from_os("flush recovery journal", flushed.error()));
    }
    return {};
}

// Removes the snapshot for good, so call it only when the earlier values are no longer needed.
BackendResult<void> RecoveryJournal::clear(Registry& registry, std::string_view key_path) {
    return delete_journal_tree(registry, key_path, "clear recovery journal");
}

// Changes the flag only; the owner and the snapshot stay readable until clear or the next write.
BackendResult<void> RecoveryJournal::deactivate(Registry& registry, std::string_view key_path) {
    return set_flag(registry, key_path, "Active", 0, "deactivate recovery journal", "flush inactive recovery journal");
}

// Leaves Active and the snapshot alone, so a journal written before the settings change can be
// updated without being rewritten.
BackendResult<void> RecoveryJournal::mark_applied(Registry& registry, std::string_view key_path) {
    return set_flag(registry, key_path, "Applied", 1, "mark recovery journal applied",
                    "flush applied recovery journal");
}

// Has three answers: nullopt without a journal, otherwise true or false. The required values are
// not checked, so a journal that read rejects can still be classified.
BackendResult<std::optional<bool>> RecoveryJournal::read_active(Registry& registry, std::string_view key_path) {
    auto opened = registry.open_key(key_path, KeyAccess::Query);
    if (!opened) {
        if (is_missing(opened.error())) return std::nullopt;
        return std::unexpected(BackendError::from_os("open recovery journal", opened.error()));
    }
    auto active = read_value(**opened, "Active", "read optional journal value", as_number);
    if (!active) return std::unexpected(std::move(active.error()));
    // The explicit optional keeps "journal without an Active value" as false, apart from the
    // nullopt that means no journal.
    return std::optional<bool>(*active == 1u);
}

// Gives nullopt both for a missing journal and for one without a usable owner, so use read_active
// to tell whether a journal exists.
BackendResult<std::optional<ProcessIdentity>> RecoveryJournal::read_owner(Registry& registry,
                                                                           std::string_view key_path) {
    auto opened = registry.open_key(key_path, KeyAccess::Query);
    if (!opened) {
        if (is_missing(opened.error())) return std::nullopt;
        return std::unexpected(BackendError::from_os("open recovery journal", opened.error()));
    }
    RegistryKey& key = **opened;
    // A missing value or one of the wrong type reads as no owner; a query that
    // fails otherwise says nothing about the owner and stays a failure.
    auto pid = key.query("OwnerPid");
    if (!pid && !is_missing(pid.error())) {
        return std::unexpected(BackendError::from_os("read journal owner PID", pid.error()));
    }
    auto created = key.query("OwnerCreationTime");
    if (!created && !is_missing(created.error())) {
        return std::unexpected(BackendError::from_os("read journal owner creation time", created.error()));
    }
    const auto pid_number = pid ? decode_number(*pid) : std::nullopt;
    const auto created_number = created ? decode_number64(*created) : std::nullopt;
    // Half an identity is of no use: an id without its creation time cannot be told from a later
    // process with the same id.
    if (!pid_number || !created_number) return std::nullopt;
    return ProcessIdentity{*pid_number, *created_number};
}

}  // namespace corvent::winproxy
