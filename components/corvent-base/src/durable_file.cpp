#include "corvent/base/durable_file.hpp"

namespace corvent::files {

std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary, std::string_view bytes,
                                                   TemporaryMode mode, AtomicWriteOps& ops) {
    using Step = ReplaceFileError::Step;
    auto file = mode == TemporaryMode::CreateNew ? ops.create_new(temporary) : ops.create_or_empty(temporary);
    if (!file) {
        // A create that failed half-way may still have left the file behind.
        ops.remove(temporary);
        return std::unexpected(ReplaceFileError{Step::Create, file.error()});
    }

    // From here on every failure must take the temporary away again.
    const auto abandon = [&](Step step, OsError error) {
        (*file)->close();
        ops.remove(temporary);
        return std::unexpected(ReplaceFileError{step, std::move(error)});
    };
    if (auto written = (*file)->write_all(std::span(bytes.data(), bytes.size())); !written) {
        return abandon(Step::Write, written.error());
    }
    if (auto flushed = (*file)->flush(); !flushed) return abandon(Step::Flush, flushed.error());
    // Replaced while still open: on Windows the handle shares delete access,
    // so the move works and nobody can slip in between flush and replace.
    if (auto replaced = ops.replace(temporary, target); !replaced) return abandon(Step::Replace, replaced.error());
    (*file)->close();
    return {};
}

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 AtomicWriteOps& ops) {
    auto file = ops.create_new(path);
    if (!file) return std::unexpected(NewFileError{false, file.error()});
    if (auto written = (*file)->write_all(std::span(bytes.data(), bytes.size())); !written) {
        return std::unexpected(NewFileError{true, written.error()});
    }
    if (auto flushed = (*file)->flush(); !flushed) return std::unexpected(NewFileError{true, flushed.error()});
    (*file)->close();
    return {};
}

}  // namespace corvent::files
