/*
 * Unpacks a bundle ZIP into a folder through BundleFiles and turns down archives that break the
 * size, count or path rules. extract_bundle_zip checks the archive as a whole, then passes the
 * entries in index order to one Extraction, which keeps the names and total size seen so far. Name
 * and size checks come before an entry is written, and copy_data then holds the data to its
 * declared size. The first error ends the run; files already written stay in the destination.
 */
#include "corvent/bundle/package_extract.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "corvent/base/ascii.hpp"
#include "corvent/bundle/bundle_path.hpp"
#include "zip_archive.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using detail::UniqueZipFile;
using detail::ZipArchive;
using Result = std::expected<void, ExtractError>;

constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixSymlink = 0xA000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, masked to 0xA000, a link;
    // 0x81A40000 gives 0x81A4, masked to 0x8000, a plain file.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

struct Entry {
    std::string name;  // "/" separators
    std::uint64_t size = 0;
    bool directory = false;
};

// The name and size the central directory records for the entry.
std::expected<Entry, ExtractError> read_entry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The name is taken as raw bytes without charset conversion, and a field counts only if its
    // valid flag is set.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
        return std::unexpected(ExtractError::InvalidArchive);
    }
    Entry entry{stat.name, stat.size, false};
    if (!entry_name_stays_inside(entry.name)) return std::unexpected(ExtractError::UnsafePath);
    entry.directory = !entry.name.empty() && is_separator(entry.name.back());
    std::ranges::replace(entry.name, '\\', '/');
    return entry;
}

Result copy_data(zip_file_t* source, FileWriter& target, std::uint64_t declared) {
    std::array<std::uint8_t, kCopyChunk> buffer;
    std::uint64_t copied = 0;
    // At most one byte past the declared size is ever read.
    while (copied <= declared) {
        // Asking for one byte too many exposes data longer than declared. With declared = 10, 11
        // bytes arriving make copied 11: ten are written, the loop ends and the sizes differ.
        // Exactly 10 bytes lead to one more read of 1 byte, which returns 0 and leaves the sizes
        // equal. The + 1 cannot wrap because entry() has held the size to kFileBytes.
        const auto wanted = std::min<std::uint64_t>(buffer.size(), declared + 1 - copied);
        const zip_int64_t got = zip_fread(source, buffer.data(), wanted);
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(source));
            return std::unexpected(code == ZIP_ER_INCONS ? ExtractError::InvalidArchive : ExtractError::Io);
        }
        if (got == 0) break;
        const auto usable = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), declared - copied);
        if (usable > 0 && !target.write(std::span(buffer.data(), usable))) return std::unexpected(ExtractError::Io);
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied != declared) return std::unexpected(ExtractError::InvalidArchive);
    return {};
}

class Extraction {
public:
    Extraction(BundleFiles& files, zip_t* archive, fs::path destination)
        : files_(files), archive_(archive), destination_(std::move(destination)) {}

    Result entry(zip_uint64_t index) {
        // An entry libzip cannot open fails here, before its name is looked at.
        UniqueZipFile data(zip_fopen_index(archive_, index, 0));
        if (!data) return std::unexpected(ExtractError::InvalidArchive);
        auto entry = read_entry(archive_, index);
        if (!entry) return std::unexpected(entry.error());
        // Folders are not created on their own; write makes the parents of each file, so an empty
        // folder in the archive leaves no trace.
        if (entry->directory) return {};
        if (!safe_relative_path(entry->name)) return std::unexpected(ExtractError::UnsafePath);
        // Names differing only in ASCII case, such as App.js and app.js, would be one file on
        // Windows, so the second is refused.
        if (!seen_.insert(ascii::lower(entry->name)).second) return std::unexpected(ExtractError::UnsafePath);
        if (is_link(archive_, index)) return std::unexpected(ExtractError::UnsafePath);
        if (entry->size > PackageLimits::kFileBytes) return std::unexpected(ExtractError::TooLarge);
        // Capped at one over the limit, which is enough to fail the next test. Before the addition
        // total_ is within its limit and the size within kFileBytes.
        total_ = std::min(total_ + entry->size, PackageLimits::kTotalBytes + 1);
        if (total_ > PackageLimits::kTotalBytes) return std::unexpected(ExtractError::TooLarge);
        return write(*entry, data.get());
    }

private:
    Result write(const Entry& entry, zip_file_t* data) {
        const fs::path target = destination_ / fs::path(entry.name);
        // Runs for every file, so it must also succeed when the folder already exists.
        if (!files_.create_directories(target.parent_path())) return std::unexpected(ExtractError::Io);
        auto file = files_.create_file(target);
        if (!file) return std::unexpected(ExtractError::Io);
        if (auto copied = copy_data(data, **file, entry.size); !copied) return copied;
        // The file counts as written only once finish succeeds.
        if (!(*file)->finish()) return std::unexpected(ExtractError::Io);
        return {};
    }

    BundleFiles& files_;
    zip_t* archive_;
    fs::path destination_;
    std::set<std::string> seen_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::string_view to_string(ExtractError error) {
    switch (error) {
        case ExtractError::Io: return "io";
        case ExtractError::InvalidArchive: return "invalid-archive";
        case ExtractError::TooLarge: return "too-large";
        case ExtractError::UnsafePath: return "unsafe-path";
    }
    return "io";
}

bool entry_name_stays_inside(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && is_separator(name.front())) return false;       // a root, or "\\server"
    if (name.size() >= 2 && name[1] == ':') return false;               // a drive, "C:" or "C:x"
    // Levels below the starting folder, which may not go negative at any point: "a/../b" goes 1,
    // 0, 1 and passes, while "a/../../b" goes 1, 0, -1 and fails at once.
    std::int64_t depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const auto part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::expected<void, ExtractError> extract_bundle_zip(BundleFiles& files, const fs::path& archive_path,
                                                     const fs::path& destination) {
    const auto info = files.inspect(archive_path);
    if (!info || info->type != EntryType::File) return std::unexpected(ExtractError::Io);
    if (info->size > PackageLimits::kArchiveBytes) return std::unexpected(ExtractError::TooLarge);
    auto reader = files.open_read(archive_path);
    if (!reader) return std::unexpected(ExtractError::Io);
    // The size is checked again on the opened file, which may have changed since inspect.
    if ((*reader)->size() > PackageLimits::kArchiveBytes) return std::unexpected(ExtractError::TooLarge);
    auto archive = ZipArchive::open(std::move(*reader));
    if (!archive) {
        return std::unexpected(archive.error() == detail::OpenFailure::Io ? ExtractError::Io
                                                                          : ExtractError::InvalidArchive);
    }
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    if (count < 0) return std::unexpected(ExtractError::InvalidArchive);
    // Refused before anything is written; exactly kEntries still passes.
    if (static_cast<std::uint64_t>(count) > PackageLimits::kEntries) return std::unexpected(ExtractError::TooLarge);
    Extraction extraction(files, archive->get(), destination);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (auto done = extraction.entry(index); !done) return done;
    }
    return {};
}

}  // namespace corvent::bundle
