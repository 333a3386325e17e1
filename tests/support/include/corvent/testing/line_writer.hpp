// Test hosts answer on stdout one JSON document per line; answers and events
// come from several threads, so each line is written whole.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "corvent/base/json.hpp"

namespace corvent::testing {

class LineWriter {
public:
    // `unprintable` is written in place of a document that cannot be printed.
    LineWriter(std::ostream& out, std::string unprintable) : out_(out), unprintable_(std::move(unprintable)) {}

    void write(const json::Json& line) {
        const auto text = json::dump_compact(line);
        std::lock_guard lock(mutex_);
        out_ << (text ? *text : unprintable_) << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
    const std::string unprintable_;
};

}  // namespace corvent::testing
