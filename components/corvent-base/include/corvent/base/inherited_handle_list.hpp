#pragma once
// The process-creation attribute that limits what a child inherits to the
// listed handles. Without it, CreateProcessW with inheritance on hands the
// child every inheritable handle of the parent, sockets included, which then
// live on in the child after the parent closes them. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::win32 {

class InheritedHandleList {
public:
    static std::expected<InheritedHandleList, OsError> create(std::span<const HANDLE> handles) {
        InheritedHandleList list;
        // The attribute points into `handles_`, so both live on the heap and
        // stay put when the object moves.
        list.handles_ = std::make_unique<std::vector<HANDLE>>(handles.begin(), handles.end());
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list.storage_ = std::make_unique<unsigned char[]>(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.storage_.get());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            return std::unexpected(last_os_error("InitializeProcThreadAttributeList"));
        }
        list.attributes_ = attributes;
        if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.handles_->data(),
                                       list.handles_->size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(last_os_error("UpdateProcThreadAttribute"));
        }
        return list;
    }

    InheritedHandleList(InheritedHandleList&& other) noexcept
        : handles_(std::move(other.handles_)),
          storage_(std::move(other.storage_)),
          attributes_(std::exchange(other.attributes_, nullptr)) {}
    InheritedHandleList& operator=(InheritedHandleList&&) = delete;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (attributes_ != nullptr) DeleteProcThreadAttributeList(attributes_);
    }

    // For STARTUPINFOEXW::lpAttributeList, with EXTENDED_STARTUPINFO_PRESENT.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return attributes_; }

private:
    InheritedHandleList() = default;

    std::unique_ptr<std::vector<HANDLE>> handles_;
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

}  // namespace corvent::win32

#endif  // _WIN32
