#pragma once
// Owning handles for the C libraries' objects the platform holds.
//
// GRef<T> is a reference to a GObject (any type whose instances are GObjects:
// GtkWidget, GstElement, GstPlay, GCancellable...). Made from a pointer it
// takes a reference of its own (the pointer stays the caller's); adoptGRef()
// takes over a reference the caller already owns (what a `_new` or `_get`
// function that returns "transfer full" gives). A copy takes one more
// reference, a move hands its reference over, and the destructor drops it.
// release() gives the reference back to the caller.
//
// For the handles that are not GObjects (a GLib string, a GStreamer caps or
// sample, a cairo surface, a curl handle): CPtr, in c_handle.hpp.
//
// Threads: a handle belongs to one thread at a time, like any value; GLib's
// reference counts themselves are atomic.
#include "platform/c_handle.hpp"

#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace velquor {
namespace platform {

template <class T>
class GRef {
public:
    GRef() = default;
    GRef(std::nullptr_t) {}
    explicit GRef(T* object) : object_(object) {
        if (object_) g_object_ref(object_);
    }
    GRef(const GRef& other) : GRef(other.object_) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~GRef() { reset(); }
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Drops the reference (when there is one).
    void reset() {
        if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
    }
    // The reference, handed back to the caller.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

    template <class U>
    friend GRef<U> adoptGRef(U* object);

private:
    struct Adopt {};
    GRef(T* object, Adopt) : object_(object) {}

    T* object_ = nullptr;
};

// A GRef that takes over the caller's reference to `object`.
template <class T>
GRef<T> adoptGRef(T* object) {
    return GRef<T>(object, typename GRef<T>::Adopt{});
}

template <class T>
bool operator==(const GRef<T>& a, const GRef<T>& b) {
    return a.get() == b.get();
}
template <class T>
bool operator!=(const GRef<T>& a, const GRef<T>& b) {
    return a.get() != b.get();
}

using GCharPtr = CPtr<gchar, g_free>;
using GErrorPtr = CPtr<GError, g_error_free>;

// For a function's GError** out parameter: `GErrorOut error; f(..., error.out())`.
class GErrorOut {
public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    // Its message; `fallback` without an error or a message.
    const char* message(const char* fallback = "") const {
        return error_ && error_->message ? error_->message : fallback;
    }

private:
    GError* error_ = nullptr;
};

}  // namespace platform
}  // namespace velquor
