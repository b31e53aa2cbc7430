#pragma once

#include "platform/ui/Renderer.hpp"

#include <cairo.h>

#include <stdexcept>
#include <string>

namespace platform::ui {

class Desktop;
class Window;

// Pictures of windows and of the whole desktop for tests and for people reviewing the views,
// drawn with the same drawing code an on-screen window uses, with a stand-in for the window
// manager's chrome (title bar, close buttons, shadow) and the desktop around them. Files are
// written by the extension of their path: ".svg" or
// ".png". An SVG also carries the drawn texts in its <desc> element, one per line, so a person
// or a test can find them without rasterising the glyphs.

// Draws `window` (its background, title bar where it has a visible one, and its content)
// with the frame's top-left corner at the origin of `cr`.
void drawWindow(cairo_t *cr, Window &window, DrawReport *report = nullptr);

// Writes one window. `scale` is device pixels per point (2 for a sharp PNG). Throws
// LayoutError, naming each fault, when a shown view lies outside the window or a text is
// clipped (layoutProblems), so every picture a test takes also checks its layout.
DrawReport renderWindow(Window &window, const std::string &path, double scale = 2.0);

// Writes every screen of the desktop with its top and bottom panel areas, the visible windows
// in their order, and the pointer.
DrawReport renderDesktop(Desktop &desktop, const std::string &path, double scale = 1.0);

class LayoutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Thrown when a file cannot be written.
class RenderError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace platform::ui
