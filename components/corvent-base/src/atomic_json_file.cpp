/*
 * Loads and stores whole JSON documents as files and folds each failure into one JsonFileError
 * whose kind tells which stage went wrong. Reading takes the full text and then parses it
 * strictly. Writing makes the folder, serializes the value and hands the text to replace_file,
 * which swaps it in through a temporary file. The OsError travels along for the Io kind only; the
 * other kinds carry just a message.
 */
#include "corvent/base/atomic_json_file.hpp"

#include <system_error>

#include "corvent/base/file_io.hpp"
#include "corvent/base/uuid.hpp"

namespace corvent::files {

std::string new_temporary_name() { return ".corvent-" + uuid::new_v4() + ".tmp"; }

std::expected<json::Json, JsonFileError> read_json_text_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(JsonFileError{JsonFileError::Kind::Io, text.error().message, text.error()});
    auto value = json::parse_strict(*text);
    if (!value) return std::unexpected(JsonFileError{JsonFileError::Kind::Parse, value.error().message, std::nullopt});
    return std::move(*value);
}

std::expected<void, JsonFileError> write_json_file_atomic(const std::filesystem::path& path, const json::Json& value,
                                                          AtomicWriteOps& ops) {
    const auto io_error = [](const OsError& error) {
        return std::unexpected(JsonFileError{JsonFileError::Kind::Io, error.message, error});
    };

    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    if (auto created = ops.create_directories(folder); !created) return io_error(created.error());

    // Serialized before the temporary exists, so a value that cannot be dumped leaves the old file
    // as it was, though the folder may already have been created.
    auto text = json::dump_pretty(value);
    if (!text) return std::unexpected(JsonFileError{JsonFileError::Kind::Serialize, text.error().message, std::nullopt});

    // The temporary lies in the target's own folder because a rename cannot cross file systems,
    // and its fresh UUID name keeps concurrent writers apart.
    auto replaced = replace_file(path, folder / new_temporary_name(), *text, TemporaryMode::CreateNew, ops);
    if (!replaced) {
        const OsError& error = replaced.error().error;
        // Only a failed swap becomes Replace, with the HRESULT in its message; failed creates,
        // writes and flushes are reported as Io.
        if (replaced.error().step == ReplaceFileError::Step::Replace) {
            return std::unexpected(JsonFileError{JsonFileError::Kind::Replace, error.with_hresult(), std::nullopt});
        }
        return io_error(error);
    }
    return {};
}

}  // namespace corvent::files
