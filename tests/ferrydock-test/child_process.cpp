/*
 * Runs a child program over three pipes and gathers what it prints. A Collector thread drains each
 * output pipe while the child runs, so a child that prints more than a pipe holds doesn't block
 * while the test waits for its exit. The order is start, optional input, closing the input if the
 * child reads to its end, then wait, which joins the collectors and takes their text.
 */
#include "child_process.hpp"

#include <thread>

#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"

namespace ferrydock::testing {

// Reads one pipe to its end on a thread of its own.
struct ChildProcess::Collector {
    corvent::win32::UniqueHandle read_end;
    std::string text;
    std::thread thread;

    // The thread captures this, so a Collector must keep its address; the unique_ptr holding it
    // lets a ChildProcess be moved meanwhile.
    explicit Collector(corvent::win32::UniqueHandle pipe) : read_end(std::move(pipe)) {
        thread = std::thread([this] {
            char buffer[4096];
            DWORD read = 0;
            while (ReadFile(read_end.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
        });
    }
    ~Collector() {
        if (thread.joinable()) thread.join();
    }
    // The join comes first because the thread appends to the text without a lock. The text is
    // moved out, so it can be taken only once.
    std::string take() {
        if (thread.joinable()) thread.join();
        return std::move(text);
    }
};

ChildProcess ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    ChildProcess child;
    corvent::win32::UniqueHandle input_read, out_read, out_write, err_read, err_write;
    if (!CreatePipe(input_read.put(), child.input_.put(), nullptr, 0) ||
        !CreatePipe(out_read.put(), out_write.put(), nullptr, 0) ||
        !CreatePipe(err_read.put(), err_write.put(), nullptr, 0)) {
        // Without a process started() is false and wait() gives nullopt, so callers see a failed
        // start there.
        return child;
    }
    std::vector<std::string> elements{corvent::utf::path_to_utf8(program)};
    elements.insert(elements.end(), arguments.begin(), arguments.end());
    // Kept in a writable string, since CreateProcessW may modify the command line it is given.
    auto command_line = corvent::utf::to_wide(corvent::process::quote_command_line(elements)).value();
    const std::wstring application = program.wstring();
    corvent::win32::ProcessCreation creation;
    creation.application = application.c_str();
    creation.command_line = command_line.data();
    creation.flags = CREATE_NO_WINDOW;
    creation.std_input = input_read.get();
    creation.std_output = out_write.get();
    creation.std_error = err_write.get();
    auto created = corvent::win32::create_process(creation);
    if (!created) return child;
    child.process_ = std::move(*created);
    // The write ends go with this function, so the collectors see the end
    // when the child closes its copies.
    child.out_ = std::make_unique<Collector>(std::move(out_read));
    child.err_ = std::make_unique<Collector>(std::move(err_read));
    return child;
}

// A child still running is ended before the members go: the Collector destructors join threads
// that read until the pipes close, which a live child could hold open.
ChildProcess::~ChildProcess() {
    if (process_.process && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.process.get(), 1);
    }
}

void ChildProcess::write_input(const std::string& text) {
    DWORD written = 0;
    WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The bound covers only the exit: 120 s becomes 120000 ms. On a timeout the child keeps running
// and its output stays with the collectors, so wait can be called again.
std::optional<Finished> ChildProcess::wait(std::chrono::seconds bound) {
    if (!started()) return std::nullopt;
    if (WaitForSingleObject(process_.process.get(), static_cast<DWORD>(bound.count() * 1000)) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    Finished finished;
    GetExitCodeProcess(process_.process.get(), &finished.exit_code);
    finished.out = out_->take();
    finished.err = err_->take();
    return finished;
}

std::optional<Finished> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    ChildProcess child = ChildProcess::start(program, arguments);
    child.close_input();
    return child.wait();
}

}  // namespace ferrydock::testing
