/*
 * Drives RecordingHUD and RefinePanelController only through their presenter interfaces on a
 * one-screen desktop. The tests check that modes and results come back through both the presenter
 * and what the view reads.
 */
#include "app/presenters/RecordingHUD.hpp"
#include "app/presenters/RefinePanelController.hpp"
#include "app/views/HUDViewModel.hpp"

#include "platform/ui/Desktop.hpp"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

using Kind = HUDMode::Kind;

class PresenterTest : public ::testing::Test {
protected:
  // A single 1440×900 screen whose usable area starts 70 down and is 805 high.
  PresenterTest() {
    using platform::ui::makeRect;
    desktop.setScreens({{makeRect(0, 0, 1440, 900), makeRect(0, 70, 1440, 805), "Built-in"}});
  }
  platform::ui::Desktop desktop;
};

// Every kind of mode must round-trip through the presenter and the view model alike; ready modes
// also differ by the key name they carry.
TEST_F(PresenterTest, EveryHudModeCrossesBothWays) {
  RecordingHUD hud(desktop);
  HUDPresenter &presenter = hud;
  for (const auto &mode :
       {HUDMode::ready("Left Option"), HUDMode::of(Kind::hidden), HUDMode::of(Kind::recording),
        HUDMode::of(Kind::transcribing), HUDMode::of(Kind::notReady), HUDMode::of(Kind::micDenied),
        HUDMode::of(Kind::injectionDenied)}) {
    presenter.show(mode);
    EXPECT_EQ(presenter.mode(), mode);
    EXPECT_EQ(hud.viewModel().mode(), mode);
  }
  EXPECT_FALSE(HUDMode::ready("Left Option") == HUDMode::ready("Right Option"));
}

// setMode() on a hidden panel changes nothing visible; only show() makes it appear, and showing
// the hidden kind removes it.
TEST_F(PresenterTest, HudPresenterShowsAndHidesTheWindow) {
  RecordingHUD hud(desktop);
  HUDPresenter &presenter = hud;
  EXPECT_FALSE(presenter.isPanelVisible());
  presenter.setMode(HUDMode::of(Kind::transcribing));
  EXPECT_FALSE(presenter.isPanelVisible()) << "a hidden panel is left for show()";
  presenter.show(HUDMode::of(Kind::recording));
  EXPECT_TRUE(presenter.isPanelVisible());
  EXPECT_EQ(presenter.mode(), HUDMode::of(Kind::recording));
  presenter.setMode(HUDMode::of(Kind::transcribing));
  EXPECT_EQ(presenter.mode(), HUDMode::of(Kind::transcribing));
  // HUDMode::of(Kind::transcribing) must equal HUDMode::transcribing(), so the view sees the same
  // mode either way.
  EXPECT_EQ(hud.viewModel().mode(), HUDMode::transcribing());
  presenter.show(HUDMode::of(Kind::hidden));
  EXPECT_FALSE(presenter.isPanelVisible());
}

// Each show() returns a distinct token. A result carrying the earlier token leaves the current
// panel loading, and only the matching token fills it.
TEST_F(PresenterTest, RefinePresenterSendsResultsOnlyToTheirPanel) {
  RefinePanelController controller(desktop);
  RefinePresenter &presenter = controller;
  const auto first = presenter.show([](const std::string &) { return ApplyOutcome::applied; },
                                    [](const std::string &) {});
  const auto second = presenter.show([](const std::string &) { return ApplyOutcome::applied; },
                                     [](const std::string &) {});
  EXPECT_NE(first, second);
  presenter.showResult("stale", first);
  ASSERT_TRUE(controller.currentState());
  EXPECT_TRUE(controller.currentState()->isLoading());
  presenter.showResult("fresh", second);
  EXPECT_FALSE(controller.currentState()->isLoading());
  EXPECT_EQ(controller.currentState()->refined(), "fresh");
}

} // namespace
} // namespace murmurquill
