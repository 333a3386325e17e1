// The file seam's contract, for the in-memory files and, on Windows, the machine's.
#include "corvent/helper/testing/in_memory_payload_files.hpp"
#include "payload_files_contract.hpp"

namespace corvent::helper {
namespace {

// Plugs the in-memory files into the shared contract and, on Windows, the machine's files as well.
// InMemoryScratch serves both actors from the one files_ object: files() hands it out as the seam,
// and the other program's steps go to the same object, so a pin taken on one side is felt on the
// other. Each factory call makes a new object, so no state passes between tests.
class InMemoryScratch final : public ScratchFiles {
public:
    InMemoryScratch() { files_.put_folder(root()); }
    PayloadFiles& files() override { return files_; }
    std::filesystem::path root() const override { return "/scratch"; }
    bool write(const std::filesystem::path& path, const std::string& bytes) override {
        return files_.write(path, bytes).has_value();
    }
    bool make_folder(const std::filesystem::path& path) override {
        files_.put_folder(path);
        return true;
    }
    bool remove(const std::filesystem::path& path) override { return files_.remove(path).has_value(); }
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return files_.rename(from, to).has_value();
    }
    std::shared_ptr<void> hold_for_writing(const std::filesystem::path& path) override {
        return files_.hold_for_writing(path);
    }
    bool put_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) override {
        files_.put_link(link, target);
        return true;
    }
    // Lets the contract's checks on a held folder run in full here.
    bool folder_holds_enforced() const override { return true; }

private:
    testing::InMemoryPayloadFiles files_;
};

// The explicit pointer type makes the lambda return the base interface.
INSTANTIATE_TEST_SUITE_P(InMemory, PayloadFilesContract, ::testing::Values(ScratchFilesFactory([] {
                             return std::unique_ptr<ScratchFiles>(std::make_unique<InMemoryScratch>());
                         })));
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Win32, PayloadFilesContract, ::testing::Values(ScratchFilesFactory(make_win32_scratch)));
#endif

}  // namespace
}  // namespace corvent::helper
