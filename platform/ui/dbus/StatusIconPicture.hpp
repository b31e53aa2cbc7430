#pragma once

#include "platform/ui/Geometry.hpp"
#include "platform/ui/dbus/StatusNotifierItem.hpp"

#include <cairo.h>

#include <functional>

namespace platform::ui {

// A status item's icon drawn by the application: `draw` paints a picture `size` large (in its
// own units) on the cairo context it is given, and the icon is that picture scaled into a
// square of `side` pixels, ringed by a dark outline one pixel wide so its light glyph reads on
// dark and light panels alike. The outline is as opaque as the glyph next to it, so the icon
// dims as the picture does.
StatusIcon statusIconPicture(const std::function<void(cairo_t *)> &draw, Size size, int side);

} // namespace platform::ui
