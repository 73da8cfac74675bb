#pragma once
// Owning handles for cairo's objects (c_handle.hpp has the model). A handle
// belongs to the thread of the code that holds it.
#include "platform/c_handle.hpp"

#include <cairo.h>

namespace velquor {
namespace platform {

using CairoPtr = CPtr<cairo_t, cairo_destroy>;
using CairoSurfacePtr = CPtr<cairo_surface_t, cairo_surface_destroy>;
using CairoPatternPtr = CPtr<cairo_pattern_t, cairo_pattern_destroy>;
using CairoPathPtr = CPtr<cairo_path_t, cairo_path_destroy>;
using CairoRegionPtr = CPtr<cairo_region_t, cairo_region_destroy>;
using CairoFontOptionsPtr = CPtr<cairo_font_options_t, cairo_font_options_destroy>;

}  // namespace platform
}  // namespace velquor
