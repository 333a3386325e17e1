// The parts of the held installer that do not depend on the system.
#include "held_installer_impl.hpp"

namespace corvent::client::app {

HeldInstaller::HeldInstaller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldInstaller::HeldInstaller(HeldInstaller&&) noexcept = default;
HeldInstaller& HeldInstaller::operator=(HeldInstaller&&) noexcept = default;
HeldInstaller::~HeldInstaller() = default;

const std::filesystem::path& HeldInstaller::path() const { return impl_->path; }

// Writes the file, reopens it in its held form and compares what the held handle reads with
// `body`, so the returned object stands for bytes checked after the hold began. A failing step
// ends the sequence with a Save failure that carries that step's error text.
std::expected<HeldInstaller, Webview2Failure> HeldInstaller::write_and_hold(const std::filesystem::path& path,
                                                                            std::string_view body) {
    auto written = write_new_file(path, body);
    if (!written) return std::unexpected(Webview2Failure{Webview2Failure::Kind::Save, 0, written.error().display()});
    auto impl = hold_for_reading(path);
    if (!impl) return std::unexpected(Webview2Failure{Webview2Failure::Kind::Save, 0, impl.error().display()});
    // One byte more than `body` is asked for so that growth shows: with a 10-byte body, a file
    // that gained data yields 11 bytes and compares unequal, where a limit of 10 would hide the
    // extra ones.
    auto held = read_held(**impl, body.size() + 1);
    if (!held) return std::unexpected(Webview2Failure{Webview2Failure::Kind::Save, 0, held.error().display()});
    if (*held != body) {
        return std::unexpected(Webview2Failure{Webview2Failure::Kind::Save, 0, "the file changed after it was written"});
    }
    return HeldInstaller(std::move(*impl));
}

}  // namespace corvent::client::app
