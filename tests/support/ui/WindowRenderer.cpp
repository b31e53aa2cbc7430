/*
 * Pictures of windows and of the desktop, written to an SVG or PNG file. renderWindow first checks
 * the window's layout and throws LayoutError before any file exists. renderTo then picks the
 * surface by the file's extension, runs a drawing callback, and writes the file. For an SVG it
 * reopens the file and inserts a title and the reported texts. drawWindow is the shared step:
 * renderWindow draws one window at the origin, while renderDesktop shifts to each window after
 * turning desktop coordinates (y grows upwards) into image coordinates. Each drawn text is added
 * to the same DrawReport, which is read once drawing ends.
 */
#include "tests/support/ui/WindowRenderer.hpp"

#include "tests/support/ui/LayoutCheck.hpp"

#include "platform/ui/Desktop.hpp"
#include "platform/ui/TextLayout.hpp"
#include "platform/ui/Window.hpp"

#include <cairo-svg.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace platform::ui {

namespace {

// The size check comes first because the compare offset is unsigned and would wrap for a suffix
// longer than the text.
bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only the four characters below are replaced. The result goes only into element content, so these
// are enough.
std::string xmlEscaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Reads the whole finished file and inserts <title> and <desc> right after the '>' of the opening
// <svg tag, making them its first children. It then rewrites the file from the start.
void addDescription(const std::string &path, const std::string &title, const DrawReport &report) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string svg = buffer.str();
  in.close();
  const auto open = svg.find("<svg");
  // When "<svg" is missing, `end` stays npos, so the single check below covers both a missing tag
  // and a missing '>'.
  const auto end = open == std::string::npos ? open : svg.find('>', open);
  if (end == std::string::npos) {
    throw RenderError(path + ": the SVG surface wrote no <svg> element");
  }
  std::string description = "\n<title>" + xmlEscaped(title) + "</title>\n<desc>";
  for (std::size_t i = 0; i < report.texts.size(); ++i) {
    // Texts are joined by newlines with none leading, so {"A", "B"} gives "A\nB".
    description += (i ? "\n" : "") + xmlEscaped(report.texts[i]);
  }
  description += "</desc>";
  svg.insert(end + 1, description);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << svg;
  if (!out) {
    throw RenderError(path + ": cannot write the SVG file");
  }
}

// Runs `draw` on a surface of `size` points and writes it to `path`.
void renderTo(const std::string &path, Size size, double scale, const std::string &title,
              const std::function<void(cairo_t *)> &draw, DrawReport &report) {
  // The extension check is case-sensitive, so "shot.PNG" is rejected.
  const bool svg = endsWith(path, ".svg");
  if (!svg && !endsWith(path, ".png")) {
    throw RenderError(path + ": the file name must end in .svg or .png");
  }
  // Each side is clamped to 1 so an empty frame still makes a valid surface. An SVG is sized in
  // points; a PNG in whole pixels, so 400x300 points at scale 2 gives 800x600.
  const double width = std::max(1.0, size.width);
  const double height = std::max(1.0, size.height);
  cairo_surface_t *surface =
      svg ? cairo_svg_surface_create(path.c_str(), width, height)
          : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                       static_cast<int>(height * scale));
  cairo_t *cr = cairo_create(surface);
  // Only the PNG is scaled; an SVG keeps point units.
  if (!svg) {
    cairo_scale(cr, scale, scale);
  }
  draw(cr);
  // The context is destroyed before flushing so every drawing operation reaches the surface before
  // its status is read.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  // The PNG is written only when drawing succeeded, and the write's own status then replaces the
  // earlier one.
  if (!svg && status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_write_to_png(surface, path.c_str());
  }
  // Finishing makes the SVG surface complete its file. The status is re-read afterwards only if
  // nothing failed before, so the first error is the one reported.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RenderError(path + ": " + cairo_status_to_string(status));
  }
  // The description is added only after the surface is finished and destroyed, so the file on disk
  // is complete when it is reopened.
  if (svg) {
    addDescription(path, title, report);
  }
}

void roundedRectPath(cairo_t *cr, const Rect &r, double radius) {
  shapePath(cr, ShapeKind::roundedRectangle, r, radius);
}

// A black arrow with a white outline, its tip at `at`. Save and restore keep the translation
// local.
void drawPointer(cairo_t *cr, Point at) {
  cairo_save(cr);
  cairo_translate(cr, at.x, at.y);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 0, 16);
  cairo_line_to(cr, 4.5, 12);
  cairo_line_to(cr, 7.5, 18.5);
  cairo_line_to(cr, 10, 17.5);
  cairo_line_to(cr, 7, 11);
  cairo_line_to(cr, 12, 11);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

} // namespace

void drawWindow(cairo_t *cr, Window &window, DrawReport *report) {
  const Rect frame = window.frame();
  const Rect local{{0, 0}, frame.size};
  const bool dark = window.appearance() == Appearance::dark;
  cairo_save(cr);
  if (window.hasShadow()) {
    // Four stacked rings, largest first, grow by 8, 6, 4 and 2 points and sit 4 points lower.
    // Their 0.05 alphas add up, so the shadow darkens toward the window.
    for (int i = 4; i >= 1; --i) {
      const double grow = i * 2.0;
      roundedRectPath(
          cr, Rect{{-grow, -grow + 4}, {frame.width() + 2 * grow, frame.height() + 2 * grow}},
          Theme::windowCornerRadius + grow);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.05);
      cairo_fill(cr);
    }
  }
  // A window with its own background colour is filled as a square rectangle; otherwise it gets the
  // theme's rounded fill.
  if (window.backgroundColor()) {
    const RGBA bg = window.backgroundColor()->resolve(window.appearance());
    cairo_rectangle(cr, 0, 0, frame.width(), frame.height());
    cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
    cairo_fill(cr);
  } else {
    roundedRectPath(cr, local, Theme::windowCornerRadius);
    setSource(cr, Theme::windowBackground(window.appearance()));
    cairo_fill(cr);
  }
  const double bar = window.titleBarHeight();
  // Clipping to the rounded outline makes the bar's top corners follow the window's corners. The
  // half-point strip at the bar's bottom is its separator line.
  if (bar > 0 && !window.titlebarAppearsTransparent()) {
    cairo_save(cr);
    roundedRectPath(cr, local, Theme::windowCornerRadius);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 0, frame.width(), bar);
    setSource(cr, Theme::titleBarFill(window.appearance()));
    cairo_fill(cr);
    cairo_rectangle(cr, 0, bar - 0.5, frame.width(), 0.5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    cairo_fill(cr);
    cairo_restore(cr);
    if (!window.titleHidden() && !window.title().empty()) {
      const Font font = Theme::windowTitleFont();
      const std::vector<TextRun> runs{TextRun{window.title(), false}};
      const Size size = measureText(runs, font, std::nullopt);
      // The title is centred in the bar and added to the report only when it is actually drawn.
      drawText(cr, runs, font,
               Rect{{(frame.width() - size.width) / 2, (bar - size.height) / 2}, size},
               TextAlignment::center, Theme::titleText(window.appearance()));
      if (report) {
        report->texts.push_back(window.title());
      }
    }
  }
  if ((window.styleMask() & kTitled) && (window.styleMask() & kClosable) &&
      !window.closeButtonHidden()) {
    // The lights sit centred in the bar, or at y 14 without one, at x 20, 40 and 60 with radius 6
    // (6.2832 is a full turn). Only the first keeps its colour; the other two are grey, fainter in
    // dark appearance.
    const double cy = bar > 0 ? bar / 2 : 14;
    const RGBA lights[] = {{1.0, 0.37, 0.34, 1}, {1.0, 0.74, 0.18, 1}, {0.16, 0.79, 0.25, 1}};
    for (int i = 0; i < 3; ++i) {
      cairo_arc(cr, 20 + i * 20, cy, 6, 0, 6.2832);
      const RGBA c = i == 0 ? lights[0] : RGBA{0.8, 0.8, 0.8, dark ? 0.3 : 1};
      cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
      cairo_fill(cr);
    }
  }
  // Content is drawn below the title bar, shifted down by the bar's height.
  if (HostingView *content = window.contentView()) {
    cairo_save(cr);
    cairo_translate(cr, 0, bar);
    content->draw(cr, report);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

DrawReport renderWindow(Window &window, const std::string &path, double scale) {
  // A failing layout throws before renderTo runs, so no picture file is created.
  const std::vector<std::string> problems = mqtest::layoutProblems(window);
  if (!problems.empty()) {
    std::string message = path + ": the layout of \"" + window.title() + "\" is not sound:";
    for (const std::string &problem : problems) {
      message += "\n  " + problem;
    }
    throw LayoutError(message);
  }
  DrawReport report;
  const Size size = window.frame().size;
  renderTo(
      path, size, scale, window.title(), [&](cairo_t *cr) { drawWindow(cr, window, &report); },
      report);
  return report;
}

DrawReport renderDesktop(Desktop &desktop, const std::string &path, double scale) {
  DrawReport report;
  // With no screens the picture is 800x600. Otherwise it is the union of all screen frames.
  Rect bounds{{0, 0}, {800, 600}};
  if (!desktop.screens().empty()) {
    bounds = desktop.screens().front().frame;
    for (const Screen &screen : desktop.screens()) {
      bounds = bounds.unionWith(screen.frame);
    }
  }
  // Desktop y grows upwards; the image's grows downwards.
  const auto toImage = [&](const Rect &r) {
    // With bounds {{0,0},{1920,1080}}, a frame {{100,200},{400,300}} has maxY 500 and lands at
    // image y 1080 - 500 = 580.
    return Rect{{r.minX() - bounds.minX(), bounds.maxY() - r.maxY()}, r.size};
  };
  renderTo(
      path, bounds.size, scale, "Desktop",
      [&](cairo_t *cr) {
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_paint(cr);
        for (const Screen &screen : desktop.screens()) {
          const Rect s = toImage(screen.frame);
          cairo_pattern_t *wallpaper =
              cairo_pattern_create_linear(s.minX(), s.minY(), s.maxX(), s.maxY());
          cairo_pattern_add_color_stop_rgb(wallpaper, 0, 0.33, 0.45, 0.62);
          cairo_pattern_add_color_stop_rgb(wallpaper, 1, 0.62, 0.52, 0.62);
          cairo_rectangle(cr, s.minX(), s.minY(), s.width(), s.height());
          cairo_set_source(cr, wallpaper);
          cairo_fill(cr);
          cairo_pattern_destroy(wallpaper);
          const Rect v = toImage(screen.visibleFrame);
          // The top panel above the visible frame, the bottom panel (a centred strip) below it.
          cairo_rectangle(cr, s.minX(), s.minY(), s.width(), v.minY() - s.minY());
          cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
          cairo_fill(cr);
          // A dock is drawn only when there is room below the visible frame. It is inset 4 points
          // top and bottom and is 60% of the screen width, capped at 640.
          if (s.maxY() - v.maxY() > 0) {
            const double dockWidth = std::min(s.width() * 0.6, 640.0);
            const Rect dock{{s.midX() - dockWidth / 2, v.maxY() + 4},
                            {dockWidth, s.maxY() - v.maxY() - 8}};
            shapePath(cr, ShapeKind::roundedRectangle, dock, 12);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
            cairo_fill(cr);
          }
        }
        // Windows are drawn in orderedWindows order, so later ones paint over earlier ones.
        for (Window *window : desktop.orderedWindows()) {
          const Rect w = toImage(window->frame());
          cairo_save(cr);
          cairo_translate(cr, w.minX(), w.minY());
          drawWindow(cr, *window, &report);
          cairo_restore(cr);
        }
        const Point mouse = desktop.mouseLocation();
        // The pointer goes through the same y flip as toImage, applied to a point.
        drawPointer(cr, Point{mouse.x - bounds.minX(), bounds.maxY() - mouse.y});
      },
      report);
  return report;
}

} // namespace platform::ui
