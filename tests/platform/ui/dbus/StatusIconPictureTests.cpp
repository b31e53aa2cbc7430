#include "platform/ui/dbus/StatusIconPicture.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform::ui {
namespace {

// The four bytes (alpha, red, green, blue) of the icon's pixel at `x`, `y`.
const std::uint8_t *pixelOf(const StatusIcon &icon, int x, int y) {
  return &icon.argb[static_cast<std::size_t>(y * icon.width + x) * 4];
}

// A half-transparent white square in the middle of a picture 10 units wide, drawn into an icon
// of 20 pixels: the square keeps its colour and opacity, and a dark ring one pixel wide, as
// opaque as the square, stands around it and nowhere else.
TEST(StatusIconPictureTest, TheDrawingIsScaledAndRingedByADarkOutlineAsOpaqueAsIt) {
  const auto square = [](cairo_t *cr) {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_rectangle(cr, 3, 3, 4, 4);
    cairo_fill(cr);
  };
  const StatusIcon icon = statusIconPicture(square, Size{10, 10}, 20);
  ASSERT_EQ(icon.width, 20);
  ASSERT_EQ(icon.height, 20);
  ASSERT_EQ(icon.argb.size(), 20u * 20u * 4u);

  // The square covers pixels 6..13 on each axis.
  const std::uint8_t *middle = pixelOf(icon, 10, 10);
  EXPECT_NEAR(middle[0], 128, 1);
  for (int channel = 1; channel < 4; ++channel) {
    EXPECT_EQ(middle[channel], 255) << "straight, not premultiplied";
  }
  for (const auto &[x, y] : {std::pair{5, 10}, std::pair{14, 10}, std::pair{10, 5}, {5, 5}}) {
    const std::uint8_t *ring = pixelOf(icon, x, y);
    EXPECT_EQ(ring[0], middle[0]) << "ring at " << x << "," << y;
    for (int channel = 1; channel < 4; ++channel) {
      EXPECT_NEAR(ring[channel], 24, 2) << "ring at " << x << "," << y;
    }
  }
  for (const auto &[x, y] : {std::pair{4, 10}, std::pair{15, 10}, std::pair{0, 0}, {19, 19}}) {
    EXPECT_EQ(pixelOf(icon, x, y)[0], 0) << "clear at " << x << "," << y;
  }
}

// A drawing that paints nothing (a view not laid out yet) is a clear icon, not a dark square.
TEST(StatusIconPictureTest, NothingDrawnIsAClearIcon) {
  const StatusIcon icon = statusIconPicture([](cairo_t *) {}, Size{0, 0}, 16);
  ASSERT_EQ(icon.argb.size(), 16u * 16u * 4u);
  EXPECT_TRUE(
      std::all_of(icon.argb.begin(), icon.argb.end(), [](std::uint8_t b) { return b == 0; }));
}

} // namespace
} // namespace platform::ui
