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

    auto text = json::dump_pretty(value);
    if (!text) return std::unexpected(JsonFileError{JsonFileError::Kind::Serialize, text.error().message, std::nullopt});

    const std::filesystem::path temporary = folder / new_temporary_name();
    auto file = ops.create_new(temporary);
    if (!file) {
        // A create that failed half-way may still have left the file behind.
        ops.remove(temporary);
        return io_error(file.error());
    }

    // From here on every failure must take the temporary away again.
    const auto abandon = [&](JsonFileError error) {
        (*file)->close();
        ops.remove(temporary);
        return std::unexpected(std::move(error));
    };
    if (auto written = (*file)->write_all(std::span(text->data(), text->size())); !written) {
        return abandon(JsonFileError{JsonFileError::Kind::Io, written.error().message, written.error()});
    }
    if (auto flushed = (*file)->flush(); !flushed) {
        return abandon(JsonFileError{JsonFileError::Kind::Io, flushed.error().message, flushed.error()});
    }
    // Replaced while still open: on Windows the handle shares delete access,
    // so the move works and nobody can slip in between flush and replace.
    if (auto replaced = ops.replace(temporary, path); !replaced) {
        return abandon(JsonFileError{JsonFileError::Kind::Replace, replaced.error(), std::nullopt});
    }
    (*file)->close();
    return {};
}

}  // namespace corvent::files
