#pragma once
// Owning handles for GStreamer's values that are not GObjects (gobject_ref.hpp
// has the model). For the GStreamer sources of the platform only: it includes
// GStreamer's headers. A handle belongs to the thread of the code that holds it.
#include "platform/gobject_ref.hpp"

#include <gst/gst.h>

namespace velquor {
namespace platform {

// A GStreamer element's property that holds a reference-counted value, read
// with the reference that g_object_get gives.
template <class Ptr>
Ptr gstProperty(gpointer object, const char* name) {
    typename Ptr::pointer value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return Ptr(value);
}

using GstSamplePtr = CPtr<GstSample, gst_sample_unref>;
using GstStructurePtr = CPtr<GstStructure, gst_structure_free>;

}  // namespace platform
}  // namespace velquor
