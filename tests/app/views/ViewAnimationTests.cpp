/*
 * Drives the menu bar view's and the onboarding window's animations on a ManualExecutor that
 * serves as the animation clock. Each test advances time in exact steps and reads animated colours
 * and values mid-flight by element identity. Changes to the fake FakeViewSlices values, and
 * presses through an Inspector, start the animations. Each test ends by checking that nothing is
 * still animating and no timers are pending, so no animation keeps the clock alive.
 */
#include "app/presenters/OnboardingWindowController.hpp"
#include "app/views/MenuBarView.hpp"

#include "FakeViewSlices.hpp"
#include "UiTestSupport.hpp"

#include "platform/system/ManualExecutor.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/Inspector.hpp"
#include "platform/ui/Window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace ui = platform::ui;
using std::chrono::milliseconds;

// Interpolates each channel linearly: t = 0 gives a and t = 1 gives b. At half the duration an
// ease-in-out curve is also at 0.5, so mix(a, b, 0.5) is the expected midpoint.
ui::RGBA mix(const ui::RGBA &a, const ui::RGBA &b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
          a.blue + (b.blue - a.blue) * t, a.alpha + (b.alpha - a.alpha) * t};
}

// Compares each channel within 0.01. A missing colour fails and returns from this helper only, so
// the calling test goes on.
void expectNear(const std::optional<ui::RGBA> &drawn, const ui::RGBA &expected) {
  ASSERT_TRUE(drawn.has_value());
  EXPECT_NEAR(drawn->red, expected.red, 0.01);
  EXPECT_NEAR(drawn->green, expected.green, 0.01);
  EXPECT_NEAR(drawn->blue, expected.blue, 0.01);
  EXPECT_NEAR(drawn->alpha, expected.alpha, 0.01);
}

// The views' animations run on a manual clock; the drawn values are read at chosen instants.
class ViewAnimationTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::setUpTwoScreens(desktop);
    // The desktop draws animation timing from the same manual executor that the tests advance.
    desktop.setAnimationExecutor(main);
    core.inputMonitoring.set(true);
    core.mic.set(3);
    core.accessibility.set(true);
  }

  // Declared before onboarding so it already exists when onboarding is constructed with it;
  // members are initialised in declaration order.
  std::shared_ptr<platform::ManualExecutor> main = std::make_shared<platform::ManualExecutor>();
  ui::Desktop desktop;
  testing::FakeViewSlices core;
  OnboardingWindowController onboarding{desktop, main};
};

class MenuAnimationTest : public ViewAnimationTest {
protected:
  void SetUp() override {
    ViewAnimationTest::SetUp();
    // modelReady is set before the view is built, so the menu starts in its ready state.
    core.modelReady.set(true);
    host = std::make_unique<ui::HostingView>(
        std::make_shared<MenuBarView>(core.menuModel(),
                                      onboarding.menuOpener(core.onboardingModel())),
        ui::Size{280, 420});
    // The hosting view must use the same manual clock, or its animations would not follow
    // main->advance.
    host->setAnimationExecutor(main);
    host->layout();
  }
  std::unique_ptr<ui::HostingView> host;
};

// A row lights up over 0.08 s, ease-in-out: half way there at 0.04 s.
TEST_F(MenuAnimationTest, RowHoverColoursEaseInOverTheirDuration) {
  ui::Inspector inspector(*host);
  inspector.hover("Permissions & Setup", true);
  // Animated values are looked up by the element's identity, not by its text.
  const std::string text = inspector.findText("Permissions & Setup")->identity;
  const ui::RGBA primary = ui::Color::primary().resolve(ui::Appearance::light);
  const ui::RGBA white = ui::Color::white().resolve(ui::Appearance::light);
  const ui::RGBA accent = ui::Color::accent().resolve(ui::Appearance::light);
  // Right after hover starts, no time has passed and the foreground is still the resting primary
  // colour.
  expectNear(host->animatedColour(text, "foreground"), primary);
  main->advance(milliseconds(40));
  expectNear(host->animatedColour(text, "foreground"), mix(primary, white, 0.5));
  std::vector<ui::RGBA> fills;
  for (const ui::Element &e : inspector.elements()) {
    if (const auto fill = host->animatedColour(e.identity, "fill")) {
      fills.push_back(*fill);
    }
  }
  ASSERT_EQ(fills.size(), 1u);
  // Exactly one element has an animated fill, and at half time it is the accent colour at alpha
  // 0.5.
  expectNear(fills.front(), ui::RGBA{accent.red, accent.green, accent.blue, 0.5});
  // By 100 ms the 80 ms animation is over, so the foreground is no longer reported as animating.
  main->advance(milliseconds(60));
  EXPECT_FALSE(host->animatedColour(text, "foreground"));
  EXPECT_FALSE(host->isAnimating());
  EXPECT_FALSE(main->hasPendingTimers());
}

// While recording, the ring around the status dot grows to full size in 0.7 s and shrinks
// back in the next 0.7 s, for as long as it records; then it settles at nothing.
TEST_F(MenuAnimationTest, TheRecordingRingPulses) {
  ui::Inspector inspector(*host);
  const std::string ring = inspector.findById("pulseRing")->identity;
  core.recording.set(true);
  for (const auto &[at, scale] : std::vector<std::pair<int, double>>{
           {350, 0.5}, {350, 1.0}, {350, 0.5}, {350, 0.0}, {700, 1.0}}) {
    main->advance(milliseconds(at));
    ASSERT_TRUE(host->animatedValue(ring, "scale"));
    EXPECT_NEAR(*host->animatedValue(ring, "scale"), scale, 0.01);
  }
  core.recording.set(false);
  // Stopping at a full ring does not cut the pulse: 350 ms later it is half way down at 0.5, and
  // by 750 ms it has settled.
  main->advance(milliseconds(350));
  EXPECT_NEAR(host->animatedValue(ring, "scale").value_or(-1), 0.5, 0.01);
  main->advance(milliseconds(400));
  EXPECT_FALSE(host->isAnimating());
  EXPECT_FALSE(main->hasPendingTimers());
}

class OnboardingAnimationTest : public ViewAnimationTest {
protected:
  // Dereferences the onboarding window, so showOnboarding must have run first.
  ui::HostingView &host() { return *onboarding.window()->contentView(); }
  ui::Inspector inspector() { return ui::Inspector(*onboarding.window()); }
  // Collects the circle shapes in the window, which are the page dots.
  std::vector<ui::Element> dots() {
    std::vector<ui::Element> out;
    for (const ui::Element &e : inspector().elements()) {
      if (e.kind == ui::NodeKind::shape &&
          e.node->as<ui::ShapeContent>().shape == ui::ShapeKind::circle) {
        out.push_back(e);
      }
    }
    return out;
  }
};

// "Continue" fades the next page in over 0.22 s; the dots trade colour and size over 0.2 s.
TEST_F(OnboardingAnimationTest, APageChangeFadesInAndTheDotsFollow) {
  // Starts on the first page, so Continue moves to page 1.
  core.savedPage = 0;
  onboarding.showOnboarding(core.onboardingModel());
  ASSERT_EQ(dots().size(), 5u);
  inspector().press("Continue");
  const auto page = inspector().findText("Global Hotkey");
  ASSERT_TRUE(page);
  std::optional<double> pageOpacity;
  for (const ui::Element &e : inspector().elements()) {
    // Reads the opacity of the first element whose identity contains "#inputMonitoring" on the new
    // page.
    if (!pageOpacity && e.identity.find("#inputMonitoring") != std::string::npos) {
      pageOpacity = host().animatedValue(e.identity, "opacity");
    }
  }
  ASSERT_TRUE(pageOpacity);
  EXPECT_NEAR(*pageOpacity, 0.0, 0.01);
  const auto current = dots()[1];
  const auto previous = dots()[0];
  // The current dot already has its final 8-point width; its movement shows only as an animated
  // scale.
  EXPECT_EQ(current.frame.width(), 8);
  const ui::RGBA gray = ui::Color::gray().opacity(0.3).resolve(ui::Appearance::light);
  const ui::RGBA accent = ui::Color::accent().resolve(ui::Appearance::light);
  main->advance(milliseconds(100));
  expectNear(host().animatedColour(current.identity, "fill"), mix(gray, accent, 0.5));
  // 0.875 is half way from 6/8 to 1, so the current dot grows from 6 to 8 points.
  EXPECT_NEAR(host().animatedValue(current.identity, "scale").value_or(0), 0.875, 0.01);
  // The previous dot shrinks from 8 to 6 points, so its scale goes from 8/6 to 1 with midpoint
  // (8/6+1)/2.
  EXPECT_NEAR(host().animatedValue(previous.identity, "scale").value_or(0), (8.0 / 6 + 1) / 2,
              0.01);
  // 110 ms is half of the page's 0.22 s fade, hence opacity 0.5.
  main->advance(milliseconds(10));
  for (const ui::Element &e : inspector().elements()) {
    if (e.identity.find("#inputMonitoring") != std::string::npos) {
      EXPECT_NEAR(host().animatedValue(e.identity, "opacity").value_or(-1), 0.5, 0.01);
      break;
    }
  }
  // The frame after the last instant finds everything done.
  main->advance(milliseconds(150));
  EXPECT_FALSE(host().isAnimating());
  EXPECT_FALSE(main->hasPendingTimers());
}

// The model card comes in with a fade and a scale from 0.96 over 0.3 s; while the model
// prepares, its indeterminate bar sweeps every 1.2 s, and stops with the card.
TEST_F(OnboardingAnimationTest, TheModelCardComesInAndItsBarSweepsWhileShown) {
  // Page 4 with the model already ready shows no status card.
  core.savedPage = 4;
  core.modelReady.set(true);
  onboarding.showOnboarding(core.onboardingModel());
  EXPECT_FALSE(inspector().findById("modelStatusCard"));
  core.status.set("Preparing the speech model");
  core.initStartedAt.set(main->now());
  // Clearing modelReady after setting a status and a start time brings the card in.
  core.modelReady.set(false);
  const auto card = inspector().findById("modelStatusCard");
  ASSERT_TRUE(card);
  const auto bar = inspector().findKind(ui::NodeKind::progress).at(0);
  main->advance(milliseconds(150));
  EXPECT_NEAR(host().animatedValue(card->identity, "opacity").value_or(-1), 0.5, 0.01);
  // 0.98 is half way from the starting scale 0.96 to 1 at 150 ms of 300.
  EXPECT_NEAR(host().animatedValue(card->identity, "scale").value_or(-1), 0.98, 0.001);
  // The bar's phase grows linearly: 150/1200 = 0.125.
  EXPECT_NEAR(host().animatedValue(bar.identity, "phase").value_or(-1), 0.125, 0.01);
  // At 900 ms the card's 300 ms entry has finished, and the phase is 900/1200 = 0.75.
  main->advance(milliseconds(750));
  EXPECT_FALSE(host().animatedValue(card->identity, "opacity"));
  EXPECT_NEAR(host().animatedValue(bar.identity, "phase").value_or(-1), 0.75, 0.01);
  // At 1500 ms the phase has wrapped: 1500 - 1200 = 300, and 300/1200 = 0.25.
  main->advance(milliseconds(600));
  EXPECT_NEAR(host().animatedValue(bar.identity, "phase").value_or(-1), 0.25, 0.01);
  // Clearing the start time and setting ready removes the card and stops its sweeping bar.
  core.initStartedAt.set(std::nullopt);
  core.modelReady.set(true);
  main->advance(milliseconds(400));
  EXPECT_FALSE(host().isAnimating());
  EXPECT_FALSE(main->hasPendingTimers());
}

} // namespace
} // namespace murmurquill
