// Small helpers for the C-form COM objects of window/win32/webview2.h: an
// owning pointer, handlers made from functions, and the runtime's strings.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/windows_path.h"

namespace pixlane::win32 {

inline std::wstring to_wide(std::string_view utf8) { return platform::wide(utf8); }

inline std::string to_utf8(std::wstring_view text) { return platform::narrow(text); }

// A string the runtime allocated for us (freed with CoTaskMemFree), as UTF-8.
inline std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = to_utf8(text);
    ::CoTaskMemFree(text);
    return out;
}

// Holds one reference to a C-form COM object.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopted) : p_(adopted) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (T* held = std::exchange(p_, nullptr)) held->lpVtbl->Release(held);
    }
    // Takes a reference of its own to `borrowed`.
    static Com share(T* borrowed) {
        if (borrowed) borrowed->lpVtbl->AddRef(borrowed);
        return Com(borrowed);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: the slot a call fills with a new reference.
    T** put() {
        reset();
        return &p_;
    }
    // Another interface of the same object; empty when it has none.
    template <class U>
    Com<U> query(const GUID& iid) const {
        void* out = nullptr;
        if (!p_ || FAILED(p_->lpVtbl->QueryInterface(p_, iid, &out))) return {};
        return Com<U>(static_cast<U*>(out));
    }

private:
    T* p_ = nullptr;
};

// A handler object (IUnknown + Invoke) that calls `fn`; it starts with one
// reference, which the caller releases once it has handed the handler on.
template <class Interface, const GUID& kIid, class A, class B>
class Handler final : public Interface {
public:
    using Fn = std::function<HRESULT(A, B)>;
    static Com<Interface> make(Fn fn) { return Com<Interface>(new Handler(std::move(fn))); }

private:
    using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(Interface::lpVtbl)>>;

    explicit Handler(Fn fn) : fn_(std::move(fn)) { this->lpVtbl = &kVtbl; }

    static HRESULT STDMETHODCALLTYPE query(Interface* self, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
            *out = self;
            add_ref(self);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(Interface* self) { return ++static_cast<Handler*>(self)->refs_; }
    static ULONG STDMETHODCALLTYPE release(Interface* self) {
        auto* handler = static_cast<Handler*>(self);
        const ULONG left = --handler->refs_;
        if (left == 0) delete handler;
        return left;
    }
    static HRESULT STDMETHODCALLTYPE invoke(Interface* self, A a, B b) {
        // An exception must not unwind into the runtime's frames.
        try {
            return static_cast<Handler*>(self)->fn_(a, b);
        } catch (...) {
            return E_FAIL;
        }
    }

    static constexpr Vtbl kVtbl = {query, add_ref, release, invoke};
    std::atomic<ULONG> refs_{1};
    Fn fn_;
};

}  // namespace pixlane::win32
