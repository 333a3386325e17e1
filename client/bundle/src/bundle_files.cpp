/*
 * Reads and writes whole files on top of the BundleFiles interface, turning lower-level read
 * errors into a few ReadFailure values and passing write errors on unchanged.
 */
#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle {

std::expected<std::vector<std::uint8_t>, ReadFailure> read_whole_file(BundleFiles& files,
                                                                      const std::filesystem::path& path,
                                                                      std::uint64_t limit) {
    const auto info = files.inspect(path);
    if (!info) return std::unexpected(info.error().not_found ? ReadFailure::NotFound : ReadFailure::Io);
    if (info->type != EntryType::File) return std::unexpected(ReadFailure::NotAFile);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (info->size > limit) return std::unexpected(ReadFailure::TooLarge);
    auto reader = files.open_read(path);
    if (!reader) return std::unexpected(ReadFailure::Io);
    // One byte more than allowed tells a file that grew since it was inspected.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info->size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = (*reader)->read_at(filled, std::span(bytes).subspan(filled));
        if (!got) return std::unexpected(ReadFailure::Io);
        if (*got == 0) break;
        filled += *got;
    }
    // With a limit of 10 and an inspected size of 10 the buffer holds 11 bytes; filling all 11
    // means the file has outgrown the limit.
    if (filled > limit) return std::unexpected(ReadFailure::TooLarge);
    bytes.resize(filled);
    return bytes;
}

FileResult<void> write_whole_file(BundleFiles& files, const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
    auto writer = files.create_file(path);
    if (!writer) return std::unexpected(writer.error());
    if (auto written = (*writer)->write(bytes); !written) return written;
    // Success depends on finish() too, so an error that shows up late still reaches the caller.
    return (*writer)->finish();
}

}  // namespace corvent::bundle
