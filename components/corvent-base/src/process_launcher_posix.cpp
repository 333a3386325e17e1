// POSIX processes for the native build: the product runs on Windows, but the
// launch, readiness and stop sequences run here against real children too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "corvent/base/process_launcher.hpp"
#include "corvent/base/unique_fd.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace corvent::process {
namespace {

// Takes the code as an argument because the posix_spawn functions return it and need not set
// errno.
OsError errno_error(int code, std::string_view call) {
    return os_error_from_code(static_cast<std::uint32_t>(code), call);
}

// One started child. With own_group_ set, pid_ is also the id of its process group, so -pid_
// addresses the child and the descendants that stayed in the group. The exit status can be
// collected from the system just once, so reap keeps it in exit_ for later calls.
class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}

    ~PosixChild() override {
        if (own_group_) {
            // Mirrors closing a kill-on-close job: the whole group ends.
            ::kill(-pid_, SIGKILL);
            // The child has just been killed, so the blocking wait is short, and it leaves no
            // zombie behind.
            if (!reaped_) reap(0);
        } else if (!reaped_) {
            // Without a group the child may outlive this object; it is collected only if it has
            // already ended.
            reap(WNOHANG);
        }
    }

    std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

    std::expected<ExitStatus, OsError> status() override {
        // Asks without blocking. While the child runs, reap succeeds without a change and exit_
        // still has its initial values.
        if (!reaped_ && !reap(WNOHANG)) return std::unexpected(errno_error(errno, "waitpid"));
        return exit_;
    }

    // The argument goes unused, as a process ended by SIGKILL has no exit code of its own.
    std::expected<void, OsError> terminate(std::uint32_t) override {
        // A reaped leader's pid may already belong to another process; its
        // group id stays reserved while any member lives.
        if (own_group_) {
            // ESRCH means that the group has no members left, which is the result wanted.
            if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno_error(errno, "kill"));
        } else if (!reaped_) {
            // Until it is reaped, even an ended child keeps its pid, so the signal cannot hit
            // another process.
            if (::kill(pid_, SIGKILL) != 0) return std::unexpected(errno_error(errno, "kill"));
        }
        return {};
    }

    std::expected<void, OsError> wait() override {
        if (!reaped_ && !reap(0)) return std::unexpected(errno_error(errno, "waitpid"));
        return {};
    }

private:
    // False with errno set when waitpid failed.
    bool reap(int options) {
        int raw = 0;
        pid_t result;
        // A signal to this process can break off waitpid; that says nothing about the child, so
        // the call is repeated.
        do {
            result = ::waitpid(pid_, &raw, options);
        } while (result < 0 && errno == EINTR);
        if (result < 0) return false;
        // Happens only with WNOHANG.
        if (result == 0) return true;  // still running
        // From here on waitpid is not called again, since the pid may be given to a new process.
        reaped_ = true;
        exit_.exited = true;
        // A child ended by a signal has no exit code, so code keeps its initial value while exited
        // is true.
        if (WIFEXITED(raw)) exit_.code = WEXITSTATUS(raw);
        return true;
    }

    pid_t pid_;
    bool own_group_;
    bool reaped_ = false;
    ExitStatus exit_;
};

// Destroys the action list on each way out of start, including the early error returns.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class PosixLauncher final : public ProcessLauncher {
public:
    std::expected<std::unique_ptr<ChildProcess>, OsError> start(const ProcessStart& request) override {
        const int mode_flags = request.output_mode == OutputMode::Append ? O_APPEND : O_TRUNC;
        // Close-on-exec keeps this descriptor out of the child. The copies that dup2 makes for
        // stdout and stderr lack the flag and stay open there.
        posix::UniqueFd output(::open(request.output_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flags, 0644));
        if (!output) return std::unexpected(errno_error(errno, "open"));
        posix::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!input) return std::unexpected(errno_error(errno, "open"));

        SpawnActions actions;
        int rc = posix_spawn_file_actions_adddup2(actions.get(), input.get(), STDIN_FILENO);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDERR_FILENO);
        if (rc == 0 && !request.working_dir.empty()) {
            // The change of folder takes place in the child, so this process keeps its own working
            // folder.
            rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir.c_str());
        }
        // The steps above run only while rc is 0, so this reports the first one that failed.
        if (rc != 0) return std::unexpected(errno_error(rc, "posix_spawn_file_actions"));

        SpawnAttributes attributes;
        if (request.kill_on_close) {
            rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
            // Group 0 means a new group whose id is the child's pid. PosixChild depends on that
            // when it signals -pid_.
            if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
            if (rc != 0) return std::unexpected(errno_error(rc, "posix_spawnattr"));
        }

        std::vector<std::string> argument_texts;
        argument_texts.push_back(request.executable.string());
        argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
        std::vector<char*> argv;
        // Pointers are taken only once all texts are in place: a growing vector moves its strings,
        // and a short string keeps its characters inside itself, so earlier pointers would dangle.
        for (auto& text : argument_texts) argv.push_back(text.data());
        argv.push_back(nullptr);

        std::vector<std::string> environment_texts;
        std::vector<char*> envp;
        // With no changes requested, the child gets this process's environment as it is.
        char** environment = environ;
        if (!request.environment.empty()) {
            std::vector<EnvironmentEntry> inherited;
            for (char** entry = environ; *entry != nullptr; ++entry) inherited.push_back(split_environment_entry(*entry));
            for (const auto& entry : merge_environment(inherited, request.environment)) {
                environment_texts.push_back(entry.name + "=" + entry.value);
            }
            // Here too the list of texts must be complete first; it also has to live until
            // posix_spawn returns.
            for (auto& text : environment_texts) envp.push_back(text.data());
            envp.push_back(nullptr);
            environment = envp.data();
        }

        pid_t pid = 0;
        // Returns the error code directly. The descriptors opened above close when start returns,
        // while the child keeps its own copies.
        rc = posix_spawn(&pid, request.executable.c_str(), actions.get(), attributes.get(), argv.data(), environment);
        if (rc != 0) return std::unexpected(errno_error(rc, "posix_spawn"));
        // The same flag that set up the group tells PosixChild whether it may signal one.
        return std::make_unique<PosixChild>(pid, request.kill_on_close);
    }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
    // Made on first use and kept to the end of the program; start keeps nothing in the launcher
    // between calls.
    static PosixLauncher launcher;
    return launcher;
}

}  // namespace corvent::process
