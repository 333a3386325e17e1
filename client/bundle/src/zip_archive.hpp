#pragma once
// A ZIP archive read through libzip from a file we opened ourselves.
#include <cstdint>
#include <expected>
#include <memory>

#include <zip.h>

#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle::detail {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using UniqueZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

enum class OpenFailure { Io, NotZip };

// The reader stays with the archive: libzip reads through it until the
// archive is gone.
class ZipArchive {
public:
    static std::expected<ZipArchive, OpenFailure> open(std::unique_ptr<FileReader> reader);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    zip_t* get() const { return archive_.get(); }

private:
    struct Source;
    ZipArchive(std::unique_ptr<Source> source, std::unique_ptr<zip_t, ZipDiscard> archive);

    std::unique_ptr<Source> source_;  // outlives archive_ (declared first, destroyed last)
    std::unique_ptr<zip_t, ZipDiscard> archive_;
};

}  // namespace corvent::bundle::detail
