// RAII owners for cairo objects.
#pragma once

#include <cairo.h>

#include <memory>

namespace BPrivate
{

// One stateless deleter, overloaded on the pointer type, serves all four aliases: each non-null
// pointer owns one cairo reference and drops it when reset or destroyed, so a borrowed object must
// be referenced before it is wrapped.
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
    void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, CairoDeleter>;
using RegionPtr = std::unique_ptr<cairo_region_t, CairoDeleter>;

} // namespace BPrivate
