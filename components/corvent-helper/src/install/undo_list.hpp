#pragma once
// The undo of each step done so far, run last first unless the sequence
// reached its end and kept what it did.
#include <functional>
#include <utility>
#include <vector>

namespace corvent::helper {

class UndoList {
public:
    UndoList() = default;
    UndoList(const UndoList&) = delete;
    UndoList& operator=(const UndoList&) = delete;
    ~UndoList() {
        for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) (*undo)();
    }

    void arm(std::function<void()> undo) { undos_.push_back(std::move(undo)); }
    // The sequence succeeded: nothing is undone.
    void keep() { undos_.clear(); }

private:
    std::vector<std::function<void()>> undos_;
};

}  // namespace corvent::helper
