/*
 * Feeds libzip from a FileReader by way of a callback source. ZipArchive::open wraps the reader in
 * a Source and gives libzip its address; libzip then sends commands to Source::callback, which
 * share one read position. A failing command stores its code in error and returns -1, and libzip
 * fetches the code with ZIP_SOURCE_ERROR. The Source lives on the heap, so its address stays the
 * same when a ZipArchive is moved.
 */
#include "zip_archive.hpp"

#include <span>

namespace corvent::bundle::detail {

struct ZipArchive::Source {
    std::unique_ptr<FileReader> reader;
    std::uint64_t position = 0;
    zip_error_t error{};

    Source(std::unique_ptr<FileReader> r) : reader(std::move(r)) { zip_error_init(&error); }
    ~Source() { zip_error_fini(&error); }

    zip_int64_t fail(int code) {
        zip_error_set(&error, code, 0);
        return -1;
    }

    zip_int64_t read(void* data, zip_uint64_t length) {
        auto got = reader->read_at(position, std::span(static_cast<std::uint8_t*>(data), length));
        if (!got) return fail(ZIP_ER_READ);
        // Moves by what was read, which may be less than length; a failed read leaves the position
        // alone.
        position += *got;
        return static_cast<zip_int64_t>(*got);
    }

    zip_int64_t stat(void* data, zip_uint64_t length) {
        if (length < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = reader->size();
        // Only the size is filled in, so only its flag is set.
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }

    zip_int64_t seek(void* data, zip_uint64_t length) {
        // The helper resolves offsets from the start, the current position or the end, and sets
        // error itself when the target lies outside the file.
        const auto target = zip_source_seek_compute_offset(position, reader->size(), data, length, &error);
        if (target < 0) return -1;
        position = static_cast<std::uint64_t>(target);
        return 0;
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto& self = *static_cast<Source*>(state);
        switch (command) {
            case ZIP_SOURCE_OPEN: self.position = 0; return 0;
            case ZIP_SOURCE_READ: return self.read(data, length);
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: return self.stat(data, length);
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&self.error, data, length);
            case ZIP_SOURCE_FREE: return 0;  // the state belongs to ZipArchive
            case ZIP_SOURCE_SEEK: return self.seek(data, length);
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self.position);
            case ZIP_SOURCE_SUPPORTS:
                // The list must match the cases handled here and end in -1, which closes the
                // variable arguments.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            default: return self.fail(ZIP_ER_OPNOTSUPP);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Source> source, std::unique_ptr<zip_t, ZipDiscard> archive)
    : source_(std::move(source)), archive_(std::move(archive)) {}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
// Defined here because deleting a Source needs its full type, which the header only declares.
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, OpenFailure> ZipArchive::open(std::unique_ptr<FileReader> reader) {
    auto source = std::make_unique<Source>(std::move(reader));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zip_source = zip_source_function_create(&Source::callback, source.get(), &error);
    if (zip_source == nullptr) {
        zip_error_fini(&error);
        return std::unexpected(OpenFailure::Io);
    }
    // Strict: every local header must agree with its central-directory entry.
    zip_t* archive = zip_open_from_source(zip_source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // After a failed open the source is still ours to free; after a successful one it belongs
        // to the archive. Freeing it calls back into the Source, which must still exist.
        zip_source_free(zip_source);
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        // Read and seek errors point to the file; the rest, failed consistency checks included,
        // mean NotZip.
        return std::unexpected(code == ZIP_ER_READ || code == ZIP_ER_SEEK ? OpenFailure::Io : OpenFailure::NotZip);
    }
    zip_error_fini(&error);
    return ZipArchive(std::move(source), std::unique_ptr<zip_t, ZipDiscard>(archive));
}

}  // namespace corvent::bundle::detail
