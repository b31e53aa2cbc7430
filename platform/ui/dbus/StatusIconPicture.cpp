#include "platform/ui/dbus/StatusIconPicture.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform::ui {

namespace {

constexpr unsigned kIconOutline = 24; // the grey of the icon's outline, 0..255

} // namespace

StatusIcon statusIconPicture(const std::function<void(cairo_t *)> &draw, Size size, int side) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, side / std::max(1.0, size.width), side / std::max(1.0, size.height));
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Cairo's pixels are premultiplied words in native order.
  const auto pixelAt = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t *>(data + y * stride)[x];
  };
  const auto outlineAlpha = [&](int x, int y) {
    unsigned most = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < side && ny < side) {
          most = std::max(most, pixelAt(nx, ny) >> 24);
        }
      }
    }
    return most;
  };
  // The picture's opacity: the alpha of the glyph's solid middle. Glyph and outline are one
  // shape under it, so the outline shows only where the glyph does not cover.
  unsigned opacity = 0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      opacity = std::max(opacity, pixelAt(x, y) >> 24);
    }
  }
  StatusIcon icon{side, side, {}};
  icon.argb.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const std::uint32_t pixel = pixelAt(x, y);
      const unsigned glyph = pixel >> 24;
      // The glyph over its outline, premultiplied, in 0..255.
      const unsigned under =
          opacity == 0 ? 0 : outlineAlpha(x, y) * (opacity - std::min(glyph, opacity)) / opacity;
      const unsigned alpha = glyph + under;
      const auto straight = [alpha, under](unsigned channel) {
        const unsigned premultiplied = channel + under * kIconOutline / 255;
        return static_cast<std::uint8_t>(alpha == 0 ? 0
                                                    : std::min(255u, premultiplied * 255 / alpha));
      };
      // The bus wants straight bytes, alpha first.
      icon.argb.push_back(static_cast<std::uint8_t>(alpha));
      icon.argb.push_back(straight((pixel >> 16) & 0xff));
      icon.argb.push_back(straight((pixel >> 8) & 0xff));
      icon.argb.push_back(straight(pixel & 0xff));
    }
  }
  cairo_surface_destroy(surface);
  return icon;
}

} // namespace platform::ui
