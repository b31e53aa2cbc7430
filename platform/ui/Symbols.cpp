/*
 * Draws the named icons with cairo. Each name maps to a painter that draws in the unit square.
 * drawSymbol centres that square in the largest square that fits the box, runs the painter on a
 * layer of its own in opaque colour, and composites the layer with the colour's alpha. A name
 * without a painter gets a dashed square. The helpers build paths and stroke them with round ends,
 * and knockOut erases from the layer to make white-on-fill details.
 */
#include "platform/ui/Symbols.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace platform::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every painter draws in the unit square with the colour already set; `line` is the stroke
// width for outlined icons in unit coordinates.
using Painter = std::function<void(cairo_t *)>;

void strokeWith(cairo_t *cr, double width) {
  // Uses round caps and joins at the given width in the current unit. cairo_stroke consumes the
  // path, so the next shape starts from an empty path.
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void circlePath(cairo_t *cr, double cx, double cy, double r) {
  // A new sub-path keeps cairo from joining the circle to the previous current point with a
  // straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

void roundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  // Takes the corners in turn from the top-right, clockwise in the y-down unit square, each an arc
  // of radius r. Closing the path adds the last straight edge.
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Knocks a shape out of what was drawn before it (for white-on-fill details).
void knockOut(cairo_t *cr, const std::function<void()> &shape) {
  cairo_save(cr);
  // CLEAR erases whatever the shape covers. The save and restore put back the operator for the
  // painting that follows.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  shape();
  cairo_restore(cr);
}

void checkPath(cairo_t *cr, double scale, double cx, double cy) {
  // `scale` widens the tick about (cx, cy): 1.6 for the bare checkmark, 1.0 inside the filled
  // circle.
  cairo_move_to(cr, cx - 0.22 * scale, cy + 0.0 * scale);
  cairo_line_to(cr, cx - 0.06 * scale, cy + 0.17 * scale);
  cairo_line_to(cr, cx + 0.24 * scale, cy - 0.18 * scale);
}

// Seven upright bars. At icon sizes a bar is one or two pixels wide, so the bars are laid on
// whole device pixels, each at least one pixel wide with at least one clear pixel between
// two: drawn at fractional places they would blur into one grey band, and no pixel would be
// fully covered.
void waveform(cairo_t *cr) {
  constexpr int kBars = 7;
  const double heights[kBars] = {0.2, 0.46, 0.76, 0.5, 0.28, 0.6, 0.36};
  double unit = 1, unused = 0;
  // `unit` becomes one unit-square length in device pixels. The absolute value is taken because a
  // flipped matrix gives a negative distance.
  cairo_user_to_device_distance(cr, &unit, &unused);
  unit = std::abs(unit);
  // For a 20-pixel icon, bar is round(1.4) = 1, gap is round(2.4) - 1 = 1, and width is 7 + 6 =
  // 13. For a 48-pixel icon, bar is 3 and gap is 6 - 3 = 3, so the bars get rounded ends.
  const double bar = std::max(1.0, std::round(0.07 * unit));
  const double gap = std::max(1.0, std::round(0.12 * unit) - bar);
  const double width = kBars * bar + (kBars - 1) * gap;
  double centreX = 0.5, centreY = 0.5;
  cairo_user_to_device(cr, &centreX, &centreY);
  // The left edge and each bar's ends are rounded to whole pixels. The drawing below runs in
  // device space under the identity matrix.
  const double left = std::round(centreX - width / 2);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  for (int i = 0; i < kBars; ++i) {
    // Each bar is at least as tall as it is wide, and its bottom lies at least one bar width below
    // its top. For a 20-pixel icon the tallest bar (0.76) is 15 pixels, spanning round(centreY -
    // 7.5) to round(centreY + 7.5).
    const double half = std::max(bar, std::round(heights[i] * unit)) / 2;
    const double top = std::round(centreY - half);
    const double bottom = std::max(top + bar, std::round(centreY + half));
    const double x = left + i * (bar + gap);
    // Wide bars keep the rounded ends of the drawn symbol; narrow ones stay sharp.
    if (bar >= 3) {
      roundedRect(cr, x, top, bar, bottom - top, bar / 2);
    } else {
      cairo_rectangle(cr, x, top, bar, bottom - top);
    }
  }
  // One fill covers all bars while the identity matrix is set; the restore then puts back the
  // caller's matrix.
  cairo_fill(cr);
  cairo_restore(cr);
}

void sparkle(cairo_t *cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx, cy - r);
  // Control points at 0.12r from the centre pull each side inward. The result is a four-pointed
  // star with concave edges between tips at distance r.
  cairo_curve_to(cr, cx + r * 0.12, cy - r * 0.12, cx + r * 0.12, cy - r * 0.12, cx + r, cy);
  cairo_curve_to(cr, cx + r * 0.12, cy + r * 0.12, cx + r * 0.12, cy + r * 0.12, cx, cy + r);
  cairo_curve_to(cr, cx - r * 0.12, cy + r * 0.12, cx - r * 0.12, cy + r * 0.12, cx - r, cy);
  cairo_curve_to(cr, cx - r * 0.12, cy - r * 0.12, cx - r * 0.12, cy - r * 0.12, cx, cy - r);
  cairo_close_path(cr);
}

void micBody(cairo_t *cr) {
  // A filled capsule, then a U-shaped cradle. The negative arc from π to 0 runs through π/2, which
  // is below the centre in the y-down square. A stem and a base follow.
  roundedRect(cr, 0.36, 0.08, 0.28, 0.52, 0.14);
  cairo_fill(cr);
  cairo_arc_negative(cr, 0.5, 0.44, 0.26, kPi, 0);
  strokeWith(cr, 0.08);
  cairo_move_to(cr, 0.5, 0.70);
  cairo_line_to(cr, 0.5, 0.88);
  cairo_move_to(cr, 0.36, 0.90);
  cairo_line_to(cr, 0.64, 0.90);
  strokeWith(cr, 0.08);
}

void arrowCircle(cairo_t *cr, double angle) {
  circlePath(cr, 0.5, 0.5, 0.42);
  strokeWith(cr, 0.07);
  // The arrow is built in a frame rotated about the centre; the path keeps its points after the
  // restore. Angle 0 points right and -π/2 points up, since y grows downwards.
  cairo_save(cr);
  cairo_translate(cr, 0.5, 0.5);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, -0.2, 0);
  cairo_line_to(cr, 0.2, 0);
  cairo_move_to(cr, 0.05, -0.15);
  cairo_line_to(cr, 0.2, 0);
  cairo_line_to(cr, 0.05, 0.15);
  cairo_restore(cr);
  strokeWith(cr, 0.08);
}

const std::map<std::string, Painter> &painters() {
  // Built once, on first use. std::map keeps the names sorted, so symbolNames() lists them in that
  // order.
  static const std::map<std::string, Painter> table = {
      {"checkmark.circle.fill",
       [](cairo_t *cr) {
         circlePath(cr, 0.5, 0.5, 0.46);
         cairo_fill(cr);
         // The tick is cut out of the filled circle, so it shows as a hole rather than in another
         // colour.
         knockOut(cr, [cr] {
           checkPath(cr, 1.0, 0.5, 0.5);
           strokeWith(cr, 0.1);
         });
       }},
      {"checkmark",
       [](cairo_t *cr) {
         checkPath(cr, 1.6, 0.5, 0.5);
         strokeWith(cr, 0.12);
       }},
      {"circle",
       [](cairo_t *cr) {
         circlePath(cr, 0.5, 0.5, 0.42);
         strokeWith(cr, 0.07);
       }},
      {"hourglass",
       [](cairo_t *cr) {
         cairo_move_to(cr, 0.22, 0.08);
         cairo_line_to(cr, 0.78, 0.08);
         cairo_move_to(cr, 0.22, 0.92);
         cairo_line_to(cr, 0.78, 0.92);
         strokeWith(cr, 0.08);
         cairo_move_to(cr, 0.28, 0.1);
         cairo_curve_to(cr, 0.28, 0.36, 0.46, 0.42, 0.46, 0.5);
         cairo_curve_to(cr, 0.46, 0.58, 0.28, 0.64, 0.28, 0.9);
         cairo_move_to(cr, 0.72, 0.1);
         cairo_curve_to(cr, 0.72, 0.36, 0.54, 0.42, 0.54, 0.5);
         cairo_curve_to(cr, 0.54, 0.58, 0.72, 0.64, 0.72, 0.9);
         strokeWith(cr, 0.07);
         cairo_move_to(cr, 0.36, 0.88);
         cairo_line_to(cr, 0.5, 0.70);
         cairo_line_to(cr, 0.64, 0.88);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"mic.fill", [](cairo_t *cr) { micBody(cr); }},
      {"mic.slash.fill",
       [](cairo_t *cr) {
         micBody(cr);
         // A wide clear band (0.2) is cut first, then a narrower slash (0.08) is drawn along it.
         // This leaves a clear gap between the slash and the microphone on each side.
         knockOut(cr, [cr] {
           cairo_move_to(cr, 0.12, 0.06);
           cairo_line_to(cr, 0.88, 0.94);
           strokeWith(cr, 0.2);
         });
         cairo_move_to(cr, 0.14, 0.08);
         cairo_line_to(cr, 0.86, 0.92);
         strokeWith(cr, 0.08);
       }},
      {"exclamationmark.triangle.fill",
       [](cairo_t *cr) {
         cairo_move_to(cr, 0.5, 0.08);
         cairo_line_to(cr, 0.96, 0.9);
         cairo_line_to(cr, 0.04, 0.9);
         cairo_close_path(cr);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_set_line_width(cr, 0.08);
         // stroke_preserve keeps the path for the fill. The round-joined stroke spreads past the
         // corners, so the filled triangle ends up with rounded tips. strokeWith would have
         // consumed the path.
         cairo_stroke_preserve(cr);
         cairo_fill(cr);
         // The bar and dot of the exclamation mark are erased, so they show as holes in the filled
         // triangle.
         knockOut(cr, [cr] {
           cairo_move_to(cr, 0.5, 0.34);
           cairo_line_to(cr, 0.5, 0.62);
           strokeWith(cr, 0.1);
           circlePath(cr, 0.5, 0.76, 0.055);
           cairo_fill(cr);
         });
       }},
      {"sparkles",
       [](cairo_t *cr) {
         // All three stars are sub-paths of one path, filled once.
         sparkle(cr, 0.42, 0.56, 0.36);
         sparkle(cr, 0.8, 0.2, 0.16);
         sparkle(cr, 0.8, 0.82, 0.1);
         cairo_fill(cr);
       }},
      {"xmark",
       [](cairo_t *cr) {
         cairo_move_to(cr, 0.22, 0.22);
         cairo_line_to(cr, 0.78, 0.78);
         cairo_move_to(cr, 0.78, 0.22);
         cairo_line_to(cr, 0.22, 0.78);
         strokeWith(cr, 0.12);
       }},
      {"waveform", waveform},
      {"info.circle",
       [](cairo_t *cr) {
         circlePath(cr, 0.5, 0.5, 0.42);
         strokeWith(cr, 0.07);
         circlePath(cr, 0.5, 0.3, 0.05);
         cairo_fill(cr);
         cairo_move_to(cr, 0.5, 0.44);
         cairo_line_to(cr, 0.5, 0.72);
         strokeWith(cr, 0.08);
       }},
      {"lock.shield",
       [](cairo_t *cr) {
         cairo_move_to(cr, 0.5, 0.06);
         cairo_curve_to(cr, 0.66, 0.16, 0.8, 0.18, 0.88, 0.18);
         cairo_curve_to(cr, 0.88, 0.6, 0.74, 0.82, 0.5, 0.94);
         cairo_curve_to(cr, 0.26, 0.82, 0.12, 0.6, 0.12, 0.18);
         cairo_curve_to(cr, 0.2, 0.18, 0.34, 0.16, 0.5, 0.06);
         cairo_close_path(cr);
         strokeWith(cr, 0.07);
         roundedRect(cr, 0.36, 0.44, 0.28, 0.22, 0.03);
         cairo_fill(cr);
         // The shackle: the arc from π to 2π passes through 3π/2, which is above the lock body in
         // the y-down square.
         cairo_arc(cr, 0.5, 0.44, 0.09, kPi, 2 * kPi);
         strokeWith(cr, 0.06);
       }},
      {"text.badge.checkmark",
       [](cairo_t *cr) {
         for (int i = 0; i < 3; ++i) {
           cairo_move_to(cr, 0.1, 0.25 + i * 0.2);
           // Three text lines, the last shorter, with a tick at the lower right.
           cairo_line_to(cr, i == 2 ? 0.4 : 0.6, 0.25 + i * 0.2);
         }
         strokeWith(cr, 0.07);
         checkPath(cr, 0.9, 0.72, 0.68);
         strokeWith(cr, 0.08);
       }},
      {"arrow.up.circle", [](cairo_t *cr) { arrowCircle(cr, -kPi / 2); }},
      {"arrow.down.circle", [](cairo_t *cr) { arrowCircle(cr, kPi / 2); }},
      {"arrow.right.circle", [](cairo_t *cr) { arrowCircle(cr, 0); }},
      {"arrow.trianglehead.clockwise",
       [](cairo_t *cr) {
         // The arc covers 1.8π and leaves a gap near the top, where the arrowhead sits.
         cairo_arc(cr, 0.5, 0.52, 0.34, -kPi * 0.35, kPi * 1.45);
         strokeWith(cr, 0.08);
         cairo_move_to(cr, 0.62, 0.08);
         cairo_line_to(cr, 0.86, 0.2);
         cairo_line_to(cr, 0.64, 0.36);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"power",
       [](cairo_t *cr) {
         // The arc leaves a 0.4π gap centred on -π/2, the top. The stem from (0.5, 0.1) to the
         // centre passes through that gap.
         cairo_arc(cr, 0.5, 0.54, 0.34, -kPi * 0.3, kPi * 1.3);
         strokeWith(cr, 0.08);
         cairo_move_to(cr, 0.5, 0.1);
         cairo_line_to(cr, 0.5, 0.5);
         strokeWith(cr, 0.08);
       }},
      {"keyboard",
       [](cairo_t *cr) {
         roundedRect(cr, 0.06, 0.22, 0.88, 0.56, 0.08);
         strokeWith(cr, 0.06);
         for (int row = 0; row < 2; ++row) {
           for (int col = 0; col < 5; ++col) {
             // Two rows of five key squares, filled together, then a space bar.
             cairo_rectangle(cr, 0.16 + col * 0.14, 0.32 + row * 0.14, 0.08, 0.08);
           }
         }
         cairo_fill(cr);
         cairo_move_to(cr, 0.3, 0.66);
         cairo_line_to(cr, 0.7, 0.66);
         strokeWith(cr, 0.06);
       }},
      {"hand.raised.fill",
       [](cairo_t *cr) {
         for (int i = 0; i < 4; ++i) {
           // Four fingers, the outer two starting 0.08 lower, over a palm; the thumb is a thick
           // stroke.
           roundedRect(cr, 0.26 + i * 0.13, 0.1 + (i == 0 || i == 3 ? 0.08 : 0), 0.1, 0.5, 0.05);
         }
         roundedRect(cr, 0.26, 0.45, 0.49, 0.45, 0.14);
         cairo_fill(cr);
         cairo_move_to(cr, 0.28, 0.62);
         cairo_line_to(cr, 0.12, 0.44);
         strokeWith(cr, 0.1);
       }},
      {"cpu",
       [](cairo_t *cr) {
         roundedRect(cr, 0.22, 0.22, 0.56, 0.56, 0.08);
         strokeWith(cr, 0.07);
         cairo_rectangle(cr, 0.38, 0.38, 0.24, 0.24);
         cairo_fill(cr);
         for (int i = 0; i < 3; ++i) {
           // Three pins on each side, at 0.34, 0.5 and 0.66.
           const double p = 0.34 + i * 0.16;
           cairo_move_to(cr, p, 0.06);
           cairo_line_to(cr, p, 0.2);
           cairo_move_to(cr, p, 0.8);
           cairo_line_to(cr, p, 0.94);
           cairo_move_to(cr, 0.06, p);
           cairo_line_to(cr, 0.2, p);
           cairo_move_to(cr, 0.8, p);
           cairo_line_to(cr, 0.94, p);
         }
         strokeWith(cr, 0.05);
       }},
      {"chevron.up.chevron.down",
       [](cairo_t *cr) {
         cairo_move_to(cr, 0.3, 0.38);
         cairo_line_to(cr, 0.5, 0.2);
         cairo_line_to(cr, 0.7, 0.38);
         cairo_move_to(cr, 0.3, 0.62);
         cairo_line_to(cr, 0.5, 0.8);
         cairo_line_to(cr, 0.7, 0.62);
         strokeWith(cr, 0.1);
       }},
      {"app.icon",
       [](cairo_t *cr) {
         // A rounded tile in the accent blue with a white quill over a sound wave.
         roundedRect(cr, 0.04, 0.04, 0.92, 0.92, 0.22);
         // The tile uses its own gradient and white instead of the given colour; only the colour's
         // alpha still applies, at the final paint. The gradient runs down the unit square and is
         // lighter at the top.
         cairo_pattern_t *gradient = cairo_pattern_create_linear(0, 0, 0, 1);
         cairo_pattern_add_color_stop_rgb(gradient, 0, 0.36, 0.62, 1.0);
         cairo_pattern_add_color_stop_rgb(gradient, 1, 0.12, 0.34, 0.86);
         cairo_set_source(cr, gradient);
         cairo_fill(cr);
         // The source holds its own reference to the pattern, so this drops only the local one.
         cairo_pattern_destroy(gradient);
         cairo_set_source_rgb(cr, 1, 1, 1);
         const double heights[] = {0.12, 0.26, 0.4, 0.22, 0.1};
         for (int i = 0; i < 5; ++i) {
           const double x = 0.2 + i * 0.08;
           cairo_move_to(cr, x, 0.66 - heights[i] / 2);
           cairo_line_to(cr, x, 0.66 + heights[i] / 2);
         }
         strokeWith(cr, 0.045);
         cairo_move_to(cr, 0.52, 0.78);
         cairo_curve_to(cr, 0.58, 0.5, 0.68, 0.3, 0.84, 0.16);
         cairo_curve_to(cr, 0.8, 0.4, 0.7, 0.58, 0.52, 0.78);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
  };
  return table;
}

} // namespace

// True only for names with a painter; any other name still draws, as the dashed square.
bool hasSymbol(const std::string &name) { return painters().count(name) != 0; }

std::vector<std::string> symbolNames() {
  std::vector<std::string> names;
  for (const auto &entry : painters()) {
    names.push_back(entry.first);
  }
  return names;
}

void drawSymbol(cairo_t *cr, const std::string &name, const Rect &box, const RGBA &colour) {
  // The icon takes the largest square that fits in the box; an empty or negative box draws
  // nothing.
  const double side = std::min(box.width(), box.height());
  if (side <= 0) {
    return;
  }
  const auto drawUnit = [&](cairo_t *target) {
    // Drawn opaque, with the alpha applied once when the layer is painted, so overlapping parts of
    // an icon do not darken where they cross.
    cairo_set_source_rgba(target, colour.red, colour.green, colour.blue, 1.0);
    // Clears any path left on the context before the painter starts.
    cairo_new_path(target);
    if (auto found = painters().find(name); found != painters().end()) {
      found->second(target);
    } else {
      const double dashes[] = {0.1, 0.08};
      // The dash pattern stays on this context until the outer restore.
      cairo_set_dash(target, dashes, 2, 0);
      cairo_rectangle(target, 0.1, 0.1, 0.8, 0.8);
      strokeWith(target, 0.06);
    }
  };
  cairo_save(cr);
  // Icons are drawn on a layer of their own so knock-outs only clear the icon itself. On
  // vector surfaces the layer is a small image (cairo 1.16 leaks groups drawn onto vector
  // surfaces).
  if (cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE) {
    // push_group saves the state, so the translate and scale apply only inside the group.
    // pop_group_to_source then restores the caller's matrix and makes the group the source.
    cairo_push_group(cr);
    cairo_translate(cr, box.midX() - side / 2, box.midY() - side / 2);
    cairo_scale(cr, side, side);
    drawUnit(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, colour.alpha);
  } else {
    constexpr double kOversample = 4;
    // The layer has four pixels per point. A 16-point icon is drawn on a 64 by 64 image, then
    // scaled by 16/64 back to the box.
    const int pixels = static_cast<int>(std::ceil(side * kOversample));
    cairo_surface_t *layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t *layerContext = cairo_create(layer);
    cairo_scale(layerContext, pixels, pixels);
    drawUnit(layerContext);
    cairo_destroy(layerContext);
    cairo_translate(cr, box.midX() - side / 2, box.midY() - side / 2);
    cairo_scale(cr, side / pixels, side / pixels);
    cairo_set_source_surface(cr, layer, 0, 0);
    cairo_paint_with_alpha(cr, colour.alpha);
    cairo_surface_destroy(layer);
  }
  // Undoes the transform, source and stroke settings made on cr.
  cairo_restore(cr);
}

} // namespace platform::ui
