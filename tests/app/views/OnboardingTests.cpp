/*
 * Tests the onboarding and About windows that OnboardingWindowController shows, stepping through
 * pages with an inspector while a FakeViewSlices supplies state and logs calls. The fixture gives
 * the controller a manual clock, so timers show exact values after advance; one test uses a
 * ManualExecutor as both the animation executor and the clock instead. open() stores a resume page
 * before showing, and the controller consumes it once. The page number itself is never clamped;
 * stepFor maps it onto the five steps. Other tests walk every page checking texts, buttons and
 * logged calls, and render the pages to image files.
 */
#include "app/presenters/OnboardingWindowController.hpp"
#include "app/views/AboutView.hpp"
#include "app/views/OnboardingView.hpp"

#include "FakeViewSlices.hpp"
#include "UiTestSupport.hpp"

#include "platform/system/Clock.hpp"
#include "platform/ui/Inspector.hpp"
#include "tests/support/ui/LayoutCheck.hpp"
#include "tests/support/ui/WindowRenderer.hpp"

#include "platform/system/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace murmurquill {
namespace {

namespace ui = platform::ui;
using Step = OnboardingView::Step;

// Declaration order matters: the desktop and the clock are built before the controller that takes
// them.
class OnboardingTest : public ::testing::Test {
protected:
  void SetUp() override { testing::setUpTwoScreens(desktop); }

  ui::Window &open(std::optional<std::int64_t> page = std::nullopt) {
    // std::nullopt means no resume page, so the controller starts at page 0. The window returned
    // exists once showOnboarding has run.
    core.savedPage = page;
    controller.showOnboarding(core.onboardingModel());
    return *controller.window();
  }
  ui::Inspector inspector() { return ui::Inspector(*controller.window()); }
  OnboardingView &view() { return *controller.onboardingView(); }
  bool backShown() {
    // Back is looked up by its text, so absence of that text is what counts as hidden.
    const auto back = inspector().findText("\u2190 Back");
    return back.has_value();
  }

  ui::Desktop desktop;
  std::shared_ptr<platform::ManualSteadyClock> clock =
      std::make_shared<platform::ManualSteadyClock>();
  testing::FakeViewSlices core;
  OnboardingWindowController controller{desktop, clock};
};

TEST(OnboardingPages, PageNumbersAreLimitedToTheSteps) {
  // stepFor clamps: -2 and 0 give welcome, 4 and 7 give done. percentText drops the fraction
  // instead of rounding, so 0.456 is 45.6 percent and shows as 45%. timerText shows minutes and
  // seconds, adding an hours field past an hour: 3725 s is 1 h 2 min 5 s, shown as 1:02:05.
  EXPECT_EQ(OnboardingView::stepFor(-2), Step::welcome);
  EXPECT_EQ(OnboardingView::stepFor(0), Step::welcome);
  EXPECT_EQ(OnboardingView::stepFor(3), Step::accessibility);
  EXPECT_EQ(OnboardingView::stepFor(4), Step::done);
  EXPECT_EQ(OnboardingView::stepFor(7), Step::done);
  EXPECT_EQ(OnboardingView::permissionCountSubtitle(), "Three quick checks to set up");
  EXPECT_EQ(percentText(0.456), "45%");
  EXPECT_EQ(percentText(1.0), "100%");
  EXPECT_EQ(timerText(std::chrono::seconds(65)), "1:05");
  EXPECT_EQ(timerText(std::chrono::seconds(3725)), "1:02:05");
}

TEST_F(OnboardingTest, FooterWalksThePagesWithBackHiddenOnTheFirst) {
  ui::Window &window = open();
  EXPECT_EQ(window.title(), "Welcome to Murmurquill");
  EXPECT_EQ(window.contentRect().size, (ui::Size{460, 540}));
  // Showing onboarding also activates the desktop.
  EXPECT_TRUE(desktop.isActive());
  EXPECT_FALSE(backShown());
  EXPECT_TRUE(inspector().hasText("Continue"));
  // Continue has no shortcut before the last page.
  EXPECT_FALSE(inspector().key(ui::Key::returnKey(), ui::kCommand));
  // Titles are indexed by page; Continue is pressed on pages 0 to 3 only.
  const std::vector<const char *> titles{"Murmurquill", "Global Hotkey", "Microphone",
                                         "Accessibility", "You're all set!"};
  for (std::size_t page = 0; page < titles.size(); ++page) {
    EXPECT_EQ(view().page(), static_cast<std::int64_t>(page));
    EXPECT_TRUE(inspector().hasText(titles[page])) << titles[page];
    if (page < 4) {
      inspector().press("Continue");
    }
  }
  EXPECT_TRUE(backShown());
  EXPECT_TRUE(inspector().hasText("Close"));
  EXPECT_FALSE(inspector().hasText("Continue"));
  // With every check granted and the model ready, the last page offers Start Dictating in place of
  // Close.
  core.modelReady.set(true);
  core.inputMonitoring.set(true);
  core.mic.set(3);
  core.accessibility.set(true);
  EXPECT_TRUE(inspector().hasText("Start Dictating"));
  inspector().press("\u2190 Back");
  EXPECT_EQ(view().page(), 3);
}

TEST_F(OnboardingTest, OutOfRangeStartPagesShowTheNearestPage) {
  // open(7) shows done, and Back gives page 6, which stepFor still maps to done; open(-2) gives -1
  // after Continue, still welcome, with Back hidden.
  open(7);
  EXPECT_TRUE(inspector().hasText("You're all set!"));
  inspector().press("\u2190 Back");
  EXPECT_EQ(view().page(), 6);
  EXPECT_TRUE(inspector().hasText("You're all set!"));
  // Closed first, because a visible window would keep its page and ignore the new start page.
  controller.window()->close();
  open(-2);
  EXPECT_TRUE(inspector().hasText("On-device dictation, everywhere."));
  EXPECT_FALSE(backShown());
  inspector().press("Continue");
  EXPECT_EQ(view().page(), -1);
  EXPECT_TRUE(inspector().hasText("On-device dictation, everywhere."));
}

TEST_F(OnboardingTest, CommandReturnOnTheLastPageDismissesAndFinishes) {
  open(4);
  // On the done page the shortcut is handled: the window hides, onboarding is marked complete, and
  // the hotkey is permitted.
  EXPECT_TRUE(inspector().key(ui::Key::returnKey(), ui::kCommand));
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_TRUE(core.complete);
  EXPECT_TRUE(core.hotkeyPermitted);
}

TEST_F(OnboardingTest, ClosingOnAnyPageFinishesTheOnboarding) {
  open();
  // open logs calls of its own; clearing the log leaves only those made by closing, in this order.
  core.calls.clear();
  controller.window()->close();
  EXPECT_TRUE(core.complete);
  EXPECT_TRUE(core.hotkeyPermitted);
  EXPECT_EQ(core.calls, (std::vector<std::string>{"permitHotkey", "startHotkey",
                                                  "noteUserWaitingForModel", "registerLoginItem"}));
  // A registered login item is left alone the next time.
  open();
  core.calls.clear();
  controller.window()->close();
  // The first close left loginStatus at enabled, the default of registerGives, which is why
  // nothing is registered this time.
  EXPECT_FALSE(core.called("registerLoginItem"));
}

TEST_F(OnboardingTest, ResumePageIsUsedOnceAndAVisibleWindowKeepsItsPage) {
  open(3);
  // The controller reads the resume page once and removes it.
  EXPECT_EQ(view().page(), 3);
  EXPECT_FALSE(core.savedPage.has_value());
  ui::Window *first = controller.window();
  core.savedPage = 1;
  // A visible window is reused as it is: it stays on page 3, and the new savedPage is neither read
  // nor removed.
  controller.showOnboarding(core.onboardingModel());
  EXPECT_EQ(controller.window(), first);
  EXPECT_EQ(view().page(), 3);
  EXPECT_EQ(core.savedPage, 1);
  controller.window()->close();
  core.savedPage.reset();
  // Once the window is closed and no resume page is left, a new window starts at page 0.
  controller.showOnboarding(core.onboardingModel());
  EXPECT_NE(controller.window(), first);
  EXPECT_EQ(view().page(), 0);
}

TEST_F(OnboardingTest, RelaunchSavesThePage) {
  open(3);
  // Relaunch stores the current page as the resume page and logs relaunch.
  inspector().press("Relaunch to Check Again");
  EXPECT_EQ(core.savedPage, 3);
  EXPECT_TRUE(core.called("relaunch"));
}

TEST_F(OnboardingTest, ActivationRefreshRetriesAndRereads) {
  open();
  core.calls.clear();
  // Becoming active retries the hotkey and then reads both permissions again, in this order.
  controller.applicationDidBecomeActive();
  EXPECT_EQ(core.calls,
            (std::vector<std::string>{"startHotkey", "refreshMicStatus", "refreshAccessibility"}));
}

struct HotkeyTextCase {
  const char *name;
  // The short key name, used on the hotkey and microphone pages.
  const char *label;
  // The spoken phrase, used in the welcome and done sentences.
  const char *spoken;
};

class OnboardingHotkeyTextTest : public OnboardingTest,
                                 public ::testing::WithParamInterface<HotkeyTextCase> {};

TEST_P(OnboardingHotkeyTextTest, PagesNameTheKey) {
  const HotkeyTextCase &c = GetParam();
  core.label.set(c.label);
  core.spoken.set(c.spoken);
  open();
  const auto welcome = inspector().findText(std::string("Hold ") + c.spoken +
                                            " in any app to start dictating. Murmurquill "
                                            "transcribes your voice entirely on this computer "
                                            "\u2014 audio never leaves your device.");
  ASSERT_TRUE(welcome);
  // The welcome sentence is drawn as three runs, with the spoken name as the bold middle run.
  ASSERT_EQ(welcome->node->as<ui::TextContent>().runs.size(), 3u);
  EXPECT_TRUE(welcome->node->as<ui::TextContent>().runs[1].bold);
  EXPECT_EQ(welcome->node->as<ui::TextContent>().runs[1].text, c.spoken);
  inspector().press("Continue");
  EXPECT_TRUE(inspector().hasText(std::string("Murmurquill listens for the ") + c.label +
                                  " key system-wide, even when another app is in the "
                                  "foreground. No other keystrokes are captured."));
  inspector().press("Continue");
  EXPECT_TRUE(inspector().hasText(std::string("Audio is recorded only while you hold ") + c.label +
                                  ". Transcription runs locally on this computer \u2014 nothing is "
                                  "sent to the internet."));
  // The second press passes the accessibility page to reach done.
  inspector().press("Continue");
  inspector().press("Continue");
  EXPECT_TRUE(inspector().hasText(std::string("Hold ") + c.spoken + " in any app to start."));
}

// In the optionZ case both texts are the same, so the spoken phrase is the bare key name.
INSTANTIATE_TEST_SUITE_P(
    Keys, OnboardingHotkeyTextTest,
    ::testing::Values(HotkeyTextCase{"rightOption", "Right Option", "the Right Option key"},
                      HotkeyTextCase{"leftOption", "Left Option", "the Left Option key"},
                      HotkeyTextCase{"optionZ", "Option-Z", "Option-Z"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OnboardingTest, PermissionPagesFollowTheGrantsAndAct) {
  open(1);
  // Only the page appearing has acted here, and inputMonitoring is still false, so the page shows
  // the hotkey as unavailable.
  EXPECT_TRUE(core.hotkeyPermitted); // the page permits and starts the hotkey on appearing
  EXPECT_TRUE(core.called("startHotkey"));
  EXPECT_TRUE(inspector().hasText("Hotkey unavailable"));
  EXPECT_TRUE(inspector().hasText("Under X11 the hotkey needs the X server's input extension "
                                  "(XInput 2.2), not a permission. Try again once the X server "
                                  "offers it."));
  core.calls.clear();
  // Try Again repeats permitHotkey and then startHotkey.
  inspector().press("Try Again");
  EXPECT_EQ(core.calls, (std::vector<std::string>{"permitHotkey", "startHotkey"}));
  core.inputMonitoring.set(true);
  EXPECT_TRUE(inspector().hasText("Hotkey available"));
  EXPECT_TRUE(inspector().hasText("Hotkey is active \u2014 you're good to go."));
  EXPECT_FALSE(inspector().hasText("Try Again"));
  EXPECT_EQ(inspector().findKind(ui::NodeKind::button).size(), 2u); // only Back and Continue

  inspector().press("Continue");
  // At 0 the page offers Allow; the fake never runs the request's completion, so the test moves
  // mic itself.
  core.mic.set(0);
  inspector().press("Allow Microphone Access");
  EXPECT_TRUE(core.called("requestMicrophoneAccess"));
  for (const int refused : {1, 2}) {
    // Both 1 and 2 give the same refused text and relaunch link, and the Allow button goes away.
    core.mic.set(refused);
    EXPECT_FALSE(inspector().hasText("Allow Microphone Access"));
    EXPECT_TRUE(inspector().hasText("The sound server refused recording. Allow it in the sound "
                                    "server's settings, then relaunch Murmurquill."));
    EXPECT_TRUE(inspector().hasText("Already granted it? Relaunch"));
  }
  core.mic.set(3);
  EXPECT_TRUE(inspector().hasText("Permission granted"));
  EXPECT_EQ(inspector().findKind(ui::NodeKind::button).size(), 2u);
  EXPECT_FALSE(core.called("requestAccessibility")); // not before the accessibility page shows

  inspector().press("Continue");
  // Accessibility is requested only once its page appears.
  EXPECT_TRUE(core.called("requestAccessibility"));
  EXPECT_TRUE(inspector().hasText(
      "Under X11 typing at the cursor needs the X server's XTEST extension or the desktop's "
      "accessibility bus (AT-SPI), not a permission. Once one of them is there, relaunch "
      "Murmurquill."));
  inspector().press("Relaunch to Check Again");
  EXPECT_TRUE(core.called("relaunch"));
  core.accessibility.set(true);
  EXPECT_TRUE(inspector().hasText("Typing available"));
  EXPECT_TRUE(inspector().hasText("Text injection is active."));
  // No button on these pages opened a link.
  EXPECT_TRUE(desktop.openedURLs().empty());
}

// Recording may be allowed on a machine with no microphone at all: the microphone page and the
// last page say so instead of "granted" and "all set", and follow a microphone that turns up.
TEST_F(OnboardingTest, AMissingMicrophoneIsShownOnTheMicrophoneAndLastPages) {
  core.mic.set(3);
  core.microphoneMissing.set(true);
  // The microphone is granted but absent, so page 2 shows no microphone instead of granted, and it
  // follows microphoneMissing both ways.
  open(2);
  EXPECT_TRUE(inspector().hasText("No microphone found"));
  EXPECT_FALSE(inspector().hasText("Permission granted"));
  EXPECT_TRUE(inspector().hasText("Connect a microphone, or turn one on in the sound server's "
                                  "settings. Murmurquill looks again when you come back to this "
                                  "window or press Right Option."));
  core.microphoneMissing.set(false);
  EXPECT_TRUE(inspector().hasText("Permission granted"));
  EXPECT_FALSE(inspector().hasText("No microphone found"));

  core.microphoneMissing.set(true);
  // Two presses take page 2 to done.
  inspector().press("Continue");
  inspector().press("Continue");
  EXPECT_TRUE(inspector().hasText("No microphone found"));
  EXPECT_FALSE(inspector().hasText("You're all set!"));
  EXPECT_TRUE(inspector().hasText("Connect a microphone, then hold the Right Option key in any "
                                  "app to start."));
  EXPECT_TRUE(inspector().findSymbol("mic.slash.fill"));
  // Nothing can be dictated yet, even with the model ready: the button does not invite to.
  core.modelReady.set(true);
  EXPECT_TRUE(inspector().hasText("Close"));
  EXPECT_FALSE(inspector().hasText("Start Dictating"));
  core.inputMonitoring.set(true);
  core.accessibility.set(true);
  // Every grant is in place, so clearing microphoneMissing is the last condition: done reads all
  // set and offers Start Dictating.
  core.microphoneMissing.set(false);
  EXPECT_TRUE(inspector().hasText("You're all set!"));
  EXPECT_TRUE(inspector().hasText("Hold the Right Option key in any app to start."));
  EXPECT_TRUE(inspector().hasText("Start Dictating"));
}

// Under X11 the hotkey and typing at the cursor are not permissions but things the X server
// offers or not: their pages say what the check found, and offer what the user can do
// about it, with no word of a permission granted or needed.
struct FoundCase {
  const char *name;
  // Page 1 is the hotkey step and 3 the typing step, as stepFor maps them.
  std::int64_t page;
  bool available;
  std::string pill;
  std::vector<std::string> buttons; // besides Back and Continue
};

// gtest looks up PrintTo for the parameter type, so failure output names the case instead of
// dumping its bytes.
void PrintTo(const FoundCase &c, std::ostream *out) { *out << c.name; }

class CheckPageTest : public OnboardingTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(CheckPageTest, SaysWhatTheCheckFound) {
  const FoundCase &c = GetParam();
  // Both flags are set together, so whichever page opens sees the case's availability.
  core.inputMonitoring.set(c.available);
  core.accessibility.set(c.available);
  open(c.page);
  EXPECT_TRUE(inspector().hasText(c.pill)) << c.pill;
  // Back and Continue, and the page's own.
  EXPECT_EQ(inspector().findKind(ui::NodeKind::button).size(), 2 + c.buttons.size());
  for (const std::string &button : c.buttons) {
    EXPECT_TRUE(inspector().hasText(button)) << button;
  }
  for (const auto &element : inspector().elements()) {
    // Checks every drawn element on the page, not only the pill.
    for (const char *word : {"Permission", "granted", "Input Monitoring"}) {
      EXPECT_EQ(element.text.find(word), std::string::npos) << element.text;
    }
  }
}

// Available cases expect no extra button; unavailable ones expect exactly one each.
INSTANTIATE_TEST_SUITE_P(
    Pages, CheckPageTest,
    ::testing::Values(
        FoundCase{"hotkeyUnavailable", 1, false, "Hotkey unavailable", {"Try Again"}},
        FoundCase{"hotkeyAvailable", 1, true, "Hotkey available", {}},
        FoundCase{"typingUnavailable", 3, false, "Typing unavailable", {"Relaunch to Check Again"}},
        FoundCase{"typingAvailable", 3, true, "Typing available", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The last page with something not working yet tells where the details are: the status
// icon's menu, or the app's window where the desktop has no status area for the icon.
TEST_F(OnboardingTest, TheLastPageSaysWhereTheDetailsAre) {
  // The model is ready but the grants are missing, so the done page says where the details are;
  // with statusIcon off it points to the app's window instead.
  core.modelReady.set(true);
  open(4);
  EXPECT_TRUE(
      inspector().hasText("Setup is not complete \u2014 click the icon in the panel for details."));
  EXPECT_TRUE(inspector().hasText("Close"));
  core.statusIcon.set(false);
  EXPECT_TRUE(inspector().hasText(
      "Setup is not complete \u2014 the Murmurquill window shows the details."));
  // A missing microphone is shown while the window is checked and rendered; after clearing it, the
  // status icon is still off, so the panel sentence stays absent.
  core.microphoneMissing.set(true);
  EXPECT_TRUE(mqtest::layoutProblems(*controller.window()).empty());
  ui::renderWindow(
      *controller.window(),
      (testing::renderFolder("onboarding") / "setup-4-done-no-status-icon.png").string());
  core.microphoneMissing.set(false);
  EXPECT_FALSE(
      inspector().hasText("Setup is not complete \u2014 click the icon in the panel for details."));
  // Once every grant is in, the not-complete sentence goes away.
  core.inputMonitoring.set(true);
  core.mic.set(3);
  core.accessibility.set(true);
  EXPECT_FALSE(inspector().hasText(
      "Setup is not complete \u2014 the Murmurquill window shows the details."));
  EXPECT_TRUE(inspector().hasText("Start Dictating"));
}

// Every page, granted or not, speaks of this system only: no other platform's settings
// application, its language model or its menu bar, and no button opens a link of its.
TEST_F(OnboardingTest, NoPageSendsTheUserToAnotherPlatformsSoftware) {
  const std::vector<std::string> foreign{"System Settings", "x-apple", "Apple Intelligence",
                                         "menu bar", "Privacy & Security"};
  // Two grant states by four microphone values make eight walks of five pages; microphoneMissing
  // is the opposite of granted, so the no-microphone wording is covered too.
  for (const bool granted : {false, true}) {
    for (const int mic : {0, 1, 2, 3}) {
      core.inputMonitoring.set(granted);
      core.accessibility.set(granted);
      core.mic.set(mic);
      core.modelReady.set(true);
      core.microphoneMissing.set(!granted);
      // A visible window keeps its page, so it is closed for open(0) to start each walk at page 0.
      if (controller.window()) {
        controller.window()->close();
      }
      open(0);
      for (int page = 0; page < 5; ++page) {
        for (const auto &element : inspector().elements()) {
          for (const std::string &word : foreign) {
            EXPECT_EQ(element.text.find(word), std::string::npos)
                << "page " << page << ": " << element.text;
          }
        }
        for (const auto &button : inspector().findKind(ui::NodeKind::button)) {
          const std::string title = button.text;
          // Allowed buttons: the two footer buttons, any relaunch button, Allow Microphone Access,
          // Try Again, and buttons with no title; anything else fails, naming its page.
          if (title != "Continue" && title != "\u2190 Back" &&
              title.find("Relaunch") == std::string::npos && title != "Allow Microphone Access" &&
              title != "Try Again" && !title.empty()) {
            ADD_FAILURE() << "page " << page << " offers " << title;
          }
        }
        if (page < 4) {
          inspector().press("Continue");
        }
      }
    }
  }
  EXPECT_TRUE(desktop.openedURLs().empty());
}

// On the main executor the counter counts by itself, every second, while it is shown, and
// no timer runs once it is gone.
TEST(OnboardingCounter, ThePreparingCounterCountsWhileShown) {
  ui::Desktop desktop;
  auto main = std::make_shared<platform::ManualExecutor>();
  // The executor is the desktop's animation executor and, passed to the controller, also its
  // clock, so advance alone moves the shown counter with no write to the fake.
  desktop.setAnimationExecutor(main);
  testing::FakeViewSlices core;
  OnboardingWindowController controller{desktop, main};
  // The window opens on the done page, where the preparing counter is shown.
  core.savedPage = 4;
  core.status.set("Preparing the speech model");
  core.initStartedAt.set(main->now());
  controller.showOnboarding(core.onboardingModel());
  ui::Inspector inspector(*controller.window());
  EXPECT_TRUE(inspector.hasText("0:00"));
  main->advance(std::chrono::seconds(42));
  EXPECT_TRUE(inspector.hasText("0:42"));
  // 42 s plus 23 s make 65 s, shown as 1:05.
  main->advance(std::chrono::seconds(23));
  EXPECT_TRUE(inspector.hasText("1:05"));
  // Clearing the start time and changing the status removes the counter, and no timer is left
  // pending.
  core.initStartedAt.set(std::nullopt);
  core.status.set("Ready");
  EXPECT_FALSE(inspector.hasText("1:05"));
  EXPECT_FALSE(main->hasPendingTimers());
}

TEST_F(OnboardingTest, ModelCardShowsDownloadPreparingFailedAndGoes) {
  // The default status is downloading with no progress, so the bar has no fraction.
  open(4);
  // Downloading without a fraction: empty bar, no percentage.
  EXPECT_TRUE(inspector().hasText("Downloading the speech model \u2014 this happens once."));
  auto bars = inspector().findKind(ui::NodeKind::progress);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].node->as<ui::ProgressContent>().value, 0.0);
  core.progress.set(0.456);
  core.detail.set(std::string("file 4 of 10 \u00b7 20s remaining"));
  // 0.456 shows as 45% because percentText truncates.
  EXPECT_TRUE(inspector().hasText("45%"));
  EXPECT_TRUE(inspector().hasText("file 4 of 10 \u00b7 20s remaining"));
  EXPECT_TRUE(
      inspector().hasText("Safe to close this window \u2014 setup continues in the background."));
  core.progress.set(1.0);
  EXPECT_TRUE(inspector().hasText("100%"));

  core.status.set("Preparing the speech model");
  core.initStartedAt.set(clock->now());
  clock->advance(std::chrono::seconds(42));
  // The status is written again, with a different string, after the clock has moved 42 s, so the
  // counter shows 0:42.
  core.status.set("Preparing the speech model.");
  EXPECT_TRUE(inspector().hasText("0:42"));
  EXPECT_TRUE(inspector().findSymbol("cpu"));
  EXPECT_TRUE(inspector().hasText("Preparing the model. Takes up to a minute or two the first "
                                  "time \u2014 after this, it loads in about a second."));

  // A failure replaces the preparing text, and the note about closing the window goes away.
  core.loadFailed.set(true);
  core.status.set("Download failed");
  EXPECT_TRUE(inspector().hasText("Check your internet connection and try again."));
  EXPECT_FALSE(
      inspector().hasText("Safe to close this window \u2014 setup continues in the background."));
  inspector().press("Retry");
  EXPECT_TRUE(core.called("loadModel"));

  // Once the model is ready, the card is removed; with languageModel false, the page says Refine
  // uses the rule-based clean-up.
  core.loadFailed.set(false);
  core.modelReady.set(true);
  EXPECT_FALSE(inspector().findById("modelStatusCard"));
  EXPECT_TRUE(
      inspector().hasText("Setup is not complete \u2014 click the icon in the panel for details."));
  EXPECT_TRUE(inspector().hasText(
      "Refine uses the rule-based clean-up: no language model can be downloaded here."));
  core.inputMonitoring.set(true);
  core.mic.set(3);
  core.accessibility.set(true);
  EXPECT_FALSE(
      inspector().hasText("Setup is not complete \u2014 click the icon in the panel for details."));
}

TEST_F(OnboardingTest, AboutWindowIsReusedWhileVisibleAndFallsBackToVersionOneOne) {
  controller.showAbout(core);
  ui::Window *about = controller.aboutWindow();
  EXPECT_EQ(about->title(), "About Murmurquill");
  EXPECT_EQ(about->contentRect().size, (ui::Size{340, 280}));
  ui::Inspector inspect(*about);
  EXPECT_TRUE(inspect.hasText("Version 2.0"));
  EXPECT_TRUE(inspect.hasText("On-device dictation for Linux."));
  EXPECT_TRUE(inspect.hasText("Website"));
  EXPECT_TRUE(inspect.hasText("Support"));
  // While the About window is visible, showing it again returns the same window.
  controller.showAbout(core);
  EXPECT_EQ(controller.aboutWindow(), about);
  about->close();
  // A closed window is not reused, and with no short version the text falls back to 1.1.
  core.version.reset();
  controller.showAbout(core);
  EXPECT_NE(controller.aboutWindow(), about);
  EXPECT_TRUE(ui::Inspector(*controller.aboutWindow()).hasText("Version 1.1"));
}

TEST_F(OnboardingTest, RendersEveryPageAndTheAboutWindow) {
  const auto folder = testing::renderFolder("onboarding");
  // Set before opening, so the done page draws 62% with this detail line.
  core.progress.set(0.62);
  core.detail.set(std::string("file 7 of 10 \u00b7 12s remaining"));
  open();
  const std::vector<std::pair<const char *, const char *>> pages{
      {"welcome", "On-device dictation, everywhere."},
      {"hotkey", "Global Hotkey"},
      {"microphone", "Microphone"},
      {"accessibility", "Accessibility"},
      {"done", "You're all set!"}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Base names run from setup-0-welcome to setup-4-done, each rendered as PNG and SVG.
    const std::string base = std::string("setup-") + std::to_string(i) + "-" + pages[i].first;
    const ui::DrawReport report =
        ui::renderWindow(*controller.window(), (folder / (base + ".png")).string());
    EXPECT_NE(std::find(report.texts.begin(), report.texts.end(), pages[i].second),
              report.texts.end())
        << base;
    ui::renderWindow(*controller.window(), (folder / (base + ".svg")).string());
    if (i + 1 < pages.size()) {
      inspector().press("Continue");
    }
  }
  controller.showAbout(core);
  const ui::DrawReport about =
      ui::renderWindow(*controller.aboutWindow(), (folder / "about.png").string());
  EXPECT_NE(std::find(about.texts.begin(), about.texts.end(), "Version 2.0"), about.texts.end());
  ui::renderWindow(*controller.aboutWindow(), (folder / "about.svg").string());
}

TEST_F(OnboardingTest, RendersTheDonePageInEachModelState) {
  const auto folder = testing::renderFolder("onboarding");
  open(4);
  struct State {
    const char *name;
    std::function<void()> set;
    const char *text;
  };
  // States apply one after another on the same window, each undoing what the last one left: failed
  // clears the start time, and ready clears the failure.
  const std::vector<State> states{
      {"downloading-unknown", [] {}, "Downloading the speech model \u2014 this happens once."},
      {"preparing",
       [this] {
         core.status.set("Preparing the speech model");
         core.initStartedAt.set(clock->now());
         // 75 s shows as 1:15; the status is rewritten with a trailing space after the clock has
         // moved.
         clock->advance(std::chrono::seconds(75));
         core.status.set(std::string("Preparing the speech model "));
       },
       "1:15"},
      {"failed",
       [this] {
         core.initStartedAt.set(std::nullopt);
         core.loadFailed.set(true);
         core.status.set("Download failed");
       },
       "Check your internet connection and try again."},
      {"ready",
       [this] {
         core.loadFailed.set(false);
         core.modelReady.set(true);
         core.inputMonitoring.set(true);
         core.mic.set(3);
         core.accessibility.set(true);
       },
       "Start Dictating"},
  };
  for (const State &state : states) {
    state.set();
    const std::string base = std::string("setup-4-done-") + state.name;
    const ui::DrawReport report =
        ui::renderWindow(*controller.window(), (folder / (base + ".png")).string());
    EXPECT_NE(std::find(report.texts.begin(), report.texts.end(), state.text), report.texts.end())
        << base;
    ui::renderWindow(*controller.window(), (folder / (base + ".svg")).string());
  }
}

} // namespace
} // namespace murmurquill
