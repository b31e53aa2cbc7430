/*
 * Renders the recording HUD in each mode, and the refine panel in each state, to PNG and SVG files
 * under the render folder. It checks both the renderer's report of the texts it drew and the
 * written files: PNG size and drawn pixels, and SVG markup containing the expected texts. Window
 * renders come out at twice the point size, as the 340-point refine panel's 680-pixel width shows.
 * Desktop renders at scale 0.5 cover both screens side by side.
 */
#include "app/presenters/RecordingHUD.hpp"
#include "app/presenters/RefinePanelController.hpp"
#include "app/views/HUDView.hpp"

#include "UiTestSupport.hpp"

#include "tests/support/ui/WindowRenderer.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace murmurquill {
namespace {

namespace ui = platform::ui;
using Mode = HUDMode;

// Reads the whole file as bytes into a string for substring searches.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The PNG decodes to the expected pixel size and has drawn (non-transparent) pixels.
void expectPicture(const std::filesystem::path &path, int width, int height) {
  // Loads the PNG through cairo; the ASSERT below stops this helper if the file could not be read
  // or decoded.
  cairo_surface_t *image = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
  EXPECT_EQ(cairo_image_surface_get_width(image), width) << path;
  EXPECT_EQ(cairo_image_surface_get_height(image), height) << path;
  // Flushes pending drawing so the raw pixel data read next is current.
  cairo_surface_flush(image);
  const unsigned char *data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  long drawn = 0;
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
    // Rows are addressed by cairo's stride, which can be larger than width times four bytes.
    const auto *row = reinterpret_cast<const std::uint32_t *>(data + y * stride);
    for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
      // Counts pixels whose top byte, the alpha in cairo's 32-bit ARGB layout, is not zero.
      drawn += (row[x] >> 24) != 0;
    }
  }
  // More than 100 drawn pixels rules out an empty or fully transparent picture.
  EXPECT_GT(drawn, 100) << path;
  cairo_surface_destroy(image);
}

void expectSvgHolds(const std::filesystem::path &path, const std::vector<std::string> &texts) {
  const std::string svg = readFile(path);
  ASSERT_NE(svg.find("<svg"), std::string::npos) << path;
  ASSERT_NE(svg.find("</svg>"), std::string::npos) << path;
  // Each text is taken by value so it can be escaped without changing the caller's list.
  for (std::string text : texts) {
    // The description escapes markup characters.
    for (std::size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
      // Searching again from at+1 skips the "amp;" just inserted. For example, "Permissions &
      // Setup" becomes "Permissions &amp; Setup" after one replacement.
      text.replace(at, 1, "&amp;");
    }
    EXPECT_NE(svg.find(text), std::string::npos) << path << " lacks " << text;
  }
}

// True only when the report lists exactly this text as one drawn string.
bool has(const ui::DrawReport &report, const std::string &text) {
  return std::find(report.texts.begin(), report.texts.end(), text) != report.texts.end();
}

struct HUDRenderCase {
  const char *name;
  Mode mode;
};

class HUDRenderTest : public ::testing::TestWithParam<HUDRenderCase> {};

// Each mode is rendered three ways: the HUD window as PNG and as SVG, and the whole desktop as
// PNG.
TEST_P(HUDRenderTest, RendersThePanelAndTheDesktop) {
  const HUDRenderCase &c = GetParam();
  ui::Desktop desktop;
  testing::setUpTwoScreens(desktop);
  // Puts the pointer on the primary screen, which spans 0 to 1440 by 0 to 900.
  desktop.setMouseLocation({700, 400});
  RecordingHUD hud(desktop);
  hud.show(c.mode);
  const auto folder = testing::renderFolder("hud");
  const std::string base = std::string("hud-") + c.name;
  const std::string message = hudMessage(c.mode);

  const ui::DrawReport png = ui::renderWindow(*hud.panel(), folder / (base + ".png"));
  EXPECT_TRUE(has(png, message));
  // 920 by 96 pixels is the HUD window at twice its point size.
  expectPicture(folder / (base + ".png"), 920, 96);

  ui::renderWindow(*hud.panel(), folder / (base + ".svg"));
  expectSvgHolds(folder / (base + ".svg"), {message});

  const ui::DrawReport screen = ui::renderDesktop(desktop, folder / (base + "-desktop.png"), 0.5);
  EXPECT_TRUE(has(screen, message));
  // At scale 0.5 the screens' combined width 1440+1920=3360 gives 1680, and the taller screen's
  // 1080 gives 540.
  expectPicture(folder / (base + "-desktop.png"), 1680, 540);
}

// Names each instantiation by its case name, for example RendersThePanelAndTheDesktop/recording.
INSTANTIATE_TEST_SUITE_P(Modes, HUDRenderTest,
                         ::testing::Values(HUDRenderCase{"ready", Mode::ready("Right Option")},
                                           HUDRenderCase{"recording", Mode::recording()},
                                           HUDRenderCase{"transcribing", Mode::transcribing()},
                                           HUDRenderCase{"notReady", Mode::notReady()},
                                           HUDRenderCase{"micDenied", Mode::micDenied()},
                                           HUDRenderCase{"micMissing", Mode::micMissing()},
                                           HUDRenderCase{"injectionDenied",
                                                         Mode::injectionDenied()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RefinePanelRender, RendersTheLoadingAndResultStates) {
  ui::Desktop desktop;
  testing::setUpTwoScreens(desktop);
  RefinePanelController controller(desktop);
  // The callbacks are never invoked here; each apply state below is set directly on the panel
  // state.
  controller.show([](const std::string &) { return ApplyOutcome::notSupported; },
                  [](const std::string &) {});
  const auto folder = testing::renderFolder("refine");

  const ui::DrawReport loading =
      ui::renderWindow(*controller.panel(), folder / "refine-loading.png");
  EXPECT_TRUE(has(loading, "Refining\u2026"));
  EXPECT_TRUE(has(loading, "Cleaning up the text\u2026"));
  const ui::Size loadingSize = controller.panel()->frame().size;
  // The width is 340 points times 2; the height is read from the frame because the loading height
  // comes from its content.
  expectPicture(folder / "refine-loading.png", 680, static_cast<int>(loadingSize.height * 2));
  ui::renderWindow(*controller.panel(), folder / "refine-loading.svg");
  expectSvgHolds(folder / "refine-loading.svg", {"Refining\u2026", "Cleaning up the text\u2026"});

  controller.showResult("Let's meet at three tomorrow, and bring the draft of the report.");
  const ui::DrawReport result = ui::renderWindow(*controller.panel(), folder / "refine-result.png");
  for (const char *text : {"Refined", "Apply", "Copy", "Dismiss"}) {
    EXPECT_TRUE(has(result, text)) << text;
  }
  EXPECT_TRUE(has(result, "Let's meet at three tomorrow, and bring the draft of the report."));
  ui::renderWindow(*controller.panel(), folder / "refine-result.svg");
  expectSvgHolds(folder / "refine-result.svg", {"Refined", "Apply", "Copy", "Dismiss"});

  // Setting each refusal in turn re-renders the same panel with that outcome's orange line,
  // without pressing Apply.
  controller.currentState()->setApplyRefusal(ApplyOutcome::notSupported);
  const ui::DrawReport failed =
      ui::renderWindow(*controller.panel(), folder / "refine-apply-failed.png");
  EXPECT_TRUE(has(failed, "Apply isn't supported in this app \u2014 use Copy instead."));
  ui::renderWindow(*controller.panel(), folder / "refine-apply-failed.svg");
  controller.currentState()->setApplyRefusal(ApplyOutcome::focusLost);
  const ui::DrawReport lost =
      ui::renderWindow(*controller.panel(), folder / "refine-apply-focus-lost.png");
  EXPECT_TRUE(
      has(lost, "The app you dictated into no longer has the focus \u2014 use Copy instead."));
  controller.currentState()->setApplyRefusal(ApplyOutcome::textChanged);
  const ui::DrawReport changed =
      ui::renderWindow(*controller.panel(), folder / "refine-apply-text-changed.png");
  EXPECT_TRUE(has(changed, "The text was changed since the dictation \u2014 use Copy instead."));
  controller.currentState()->setApplyRefusal(ApplyOutcome::notTaken);
  const ui::DrawReport notTaken =
      ui::renderWindow(*controller.panel(), folder / "refine-apply-not-taken.png");
  EXPECT_TRUE(has(notTaken, "The app did not take the refined text \u2014 use Copy instead."));
  controller.currentState()->setApplyRefusal(ApplyOutcome::unknown);
  const ui::DrawReport unknown =
      ui::renderWindow(*controller.panel(), folder / "refine-apply-unknown.png");
  EXPECT_TRUE(has(unknown, "The app did not confirm the change \u2014 check its text before "
                           "using Copy."));
  // While applying, the refusal line set just before is not drawn; the "Applying…" caption
  // replaces it.
  controller.currentState()->setApplying(true);
  const ui::DrawReport applying =
      ui::renderWindow(*controller.panel(), folder / "refine-applying.png");
  EXPECT_TRUE(has(applying, "Applying\u2026"));
  EXPECT_FALSE(has(applying, "The app did not confirm the change \u2014 check its text before "
                             "using Copy."));
  // The applying flag is cleared again before the desktop picture is taken.
  controller.currentState()->setApplying(false);
  ui::renderDesktop(desktop, folder / "refine-desktop.png", 0.5);
  expectPicture(folder / "refine-desktop.png", 1680, 540);
}

} // namespace
} // namespace murmurquill
