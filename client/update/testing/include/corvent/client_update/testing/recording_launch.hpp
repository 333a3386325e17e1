#pragma once
// The installation's system side for tests: pins over real files (or a
// refusal, as another program holding the file would cause) and records the
// detached starts instead of running anything; a start can be made to fail.
#include <fstream>
#include <map>
#include <mutex>

#include "corvent/client_update/update_launch.hpp"

namespace corvent::client_update::testing {

class RecordingLaunch final : public UpdateLaunch {
public:
    struct Start {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        bool terminated = false;
    };

    std::expected<std::unique_ptr<PinnedFile>, OsError> pin(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        pins_.push_back(path);
        if (pin_error_) return std::unexpected(*pin_error_);
        auto file = std::make_unique<StreamFile>(path);
        if (!*file) return std::unexpected(os_error_from_code(2, "CreateFileW"));
        return file;
    }

    std::expected<std::unique_ptr<DetachedProcess>, OsError> start_detached(
        const std::filesystem::path& executable, const std::vector<std::string>& arguments) override {
        std::lock_guard lock(mutex_);
        if (auto failure = start_errors_.find(executable.filename().string()); failure != start_errors_.end())
            return std::unexpected(failure->second);
        starts_.push_back({executable, arguments, false});
        return std::make_unique<Recorded>(*this, starts_.size() - 1);
    }

    void fail_pins(OsError error) { pin_error_ = std::move(error); }
    // Starts of an executable with this file name fail.
    void fail_start(std::string file_name, OsError error) { start_errors_[std::move(file_name)] = std::move(error); }
    std::vector<Start> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::vector<std::filesystem::path> pins() const {
        std::lock_guard lock(mutex_);
        return pins_;
    }

private:
    class StreamFile final : public PinnedFile {
    public:
        explicit StreamFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
        explicit operator bool() const { return static_cast<bool>(in_); }
        std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
            in_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            return static_cast<std::size_t>(in_.gcount());
        }

    private:
        std::ifstream in_;
    };
    class Recorded final : public DetachedProcess {
    public:
        Recorded(RecordingLaunch& owner, std::size_t index) : owner_(owner), index_(index) {}
        std::expected<void, OsError> terminate() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.starts_[index_].terminated = true;
            return {};
        }

    private:
        RecordingLaunch& owner_;
        std::size_t index_;
    };

    mutable std::mutex mutex_;
    std::optional<OsError> pin_error_;
    std::map<std::string, OsError> start_errors_;
    std::vector<Start> starts_;
    std::vector<std::filesystem::path> pins_;
};

}  // namespace corvent::client_update::testing
