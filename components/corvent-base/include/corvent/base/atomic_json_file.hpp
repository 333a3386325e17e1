#pragma once
// Small JSON state records are never written in place: a record goes to a
// fresh temporary file in the target's folder, is flushed, and then replaces
// the target in one step (durable_file.hpp), so a reader sees the old content
// or the new one.
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/os_error.hpp"

namespace corvent::files {

struct JsonFileError {
    enum class Kind { Io, Parse, Serialize, Replace };
    Kind kind;
    std::string message;            // Io: the system's message; Replace: it followed by the HRESULT
    std::optional<OsError> os_error;  // set for Io when the system reported one
};

// A record type stored through these helpers: it turns itself into JSON and
// is built back from it (unknown members ignored, as each record's rules say).
template <typename T>
concept JsonRecord = requires(const T& record, const json::Json& value) {
    { record.to_json() } -> std::convertible_to<json::Json>;
    { T::from_json(value) } -> std::same_as<std::expected<T, std::string>>;
};

// ".corvent-<uuid v4>.tmp"
std::string new_temporary_name();

std::expected<json::Json, JsonFileError> read_json_text_file(const std::filesystem::path& path);
std::expected<void, JsonFileError> write_json_file_atomic(const std::filesystem::path& path, const json::Json& value,
                                                          AtomicWriteOps& ops = system_write_ops());

template <JsonRecord T>
std::expected<T, JsonFileError> read_json_file(const std::filesystem::path& path) {
    auto value = read_json_text_file(path);
    if (!value) return std::unexpected(value.error());
    auto record = T::from_json(*value);
    if (!record) return std::unexpected(JsonFileError{JsonFileError::Kind::Parse, record.error(), std::nullopt});
    return std::move(*record);
}

template <JsonRecord T>
std::expected<void, JsonFileError> write_json_file_atomic(const std::filesystem::path& path, const T& record,
                                                          AtomicWriteOps& ops = system_write_ops()) {
    return write_json_file_atomic(path, json::Json(record.to_json()), ops);
}

}  // namespace corvent::files
