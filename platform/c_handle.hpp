#pragma once
// CPtr<T, free>: a unique_ptr for a C library's handle (a curl transfer, a cairo
// surface, a GLib string) that calls `free` on the handle when it goes.
// gobject_ref.hpp has the reference type for GObjects.
//
// Threads: a handle belongs to one thread at a time, like any value.
#include <memory>

namespace velquor {
namespace platform {

template <auto Free>
struct CFree {
    template <class T>
    void operator()(T* handle) const {
        Free(handle);
    }
};

template <class T, auto Free>
using CPtr = std::unique_ptr<T, CFree<Free>>;

}  // namespace platform
}  // namespace velquor
