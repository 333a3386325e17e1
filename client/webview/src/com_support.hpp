#pragma once
// Owners for COM references and COM-allocated strings, and the objects that
// carry our callbacks to the runtime. Windows only.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "corvent/base/utf.hpp"

namespace corvent::client::webview::com {

// One counted reference to a COM object.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    static Ref adopt(T* pointer) {
        Ref ref;
        ref.pointer_ = pointer;
        return ref;
    }
    // Adds a reference of its own.
    static Ref share(T* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (auto* pointer = std::exchange(pointer_, nullptr)) {
            pointer->Release();
        }
    }
    // For an out parameter: drops what is held and gives the slot.
    T** put() {
        reset();
        return &pointer_;
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    T* pointer_ = nullptr;
};

// A string the runtime allocated for us (freed with CoTaskMemFree).
class TaskString {
public:
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(text_); }

    LPWSTR* put() {
        CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    std::string utf8() const { return text_ == nullptr ? std::string() : utf::from_wide(text_); }
    bool empty() const { return text_ == nullptr || *text_ == L'\0'; }

private:
    LPWSTR text_ = nullptr;
};

// A COM object implementing one handler interface by calling `function`.
// An exception escaping the function ends the program through
// std::terminate (and so its crash record), never unwinds into the runtime.
template <typename Interface, typename... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    static Ref<Interface> make(Function function) {
        return Ref<Interface>::adopt(new Callback(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override { return function_(args...); }

private:
    explicit Callback(Function function) : function_(std::move(function)) {}

    std::atomic<ULONG> references_{1};
    Function function_;
};

}  // namespace corvent::client::webview::com
