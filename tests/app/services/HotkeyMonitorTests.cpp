/*
 * Checks the hotkey key table and the `HotkeyMonitor` that listens through an in-memory event tap.
 * For every `HotkeyKey` the table checks its raw value, key code, names and key caps. The monitor
 * is driven by feeding flag changes, key downs, clicks and tap-disable notices into
 * `InMemoryEventTapService`. The monitor updates its held state (`isKeyDown`) inside the tap
 * callback. `onKeyDown`, `onKeyUp`, `onRefineHotkey` and `onUserInput` run only when the
 * `ManualExecutor` is drained, so tests push events, run the queue, then compare the ordered
 * `events` list. `start` and `stop` add and remove the tap, the refine-chord reservation and the
 * masked push-to-talk modifier.
 */
#include "app/services/HotkeyMonitor.hpp"

#include "platform/input/InMemoryEventTapService.hpp"
#include "platform/system/ManualExecutor.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace flags = platform::EventFlags;

// One key's expected mapping. `raw` must round-trip through `hotkeyKeyFromRawValue`, `code` is
// what `keyCode` returns, and `caps` is the exact list `keyCaps` returns.
struct KeyRow {
  HotkeyKey key;
  std::string raw;
  std::int64_t code;
  std::string display;
  std::string spoken;
  std::vector<std::string> caps;
};

class HotkeyKeyTable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(HotkeyKeyTable, EveryKeyNamesItself) {
  const auto &row = GetParam();
  EXPECT_EQ(rawValue(row.key), row.raw);
  EXPECT_EQ(hotkeyKeyFromRawValue(row.raw), row.key);
  EXPECT_EQ(keyCode(row.key), row.code);
  EXPECT_EQ(displayName(row.key), row.display);
  EXPECT_EQ(spokenLabel(row.key), row.spoken);
  EXPECT_EQ(keyCaps(row.key), row.caps);
}

// Case names come from the raw values.
INSTANTIATE_TEST_SUITE_P(
    AllKeys, HotkeyKeyTable,
    ::testing::Values(
        KeyRow{
            HotkeyKey::rightOption, "rightOption", 61, "Right Alt", "the Right Alt key", {"Alt"}},
        KeyRow{HotkeyKey::rightCommand,
               "rightCommand",
               54,
               "Right Super",
               "the Right Super key",
               {"Super"}},
        KeyRow{HotkeyKey::leftOption, "leftOption", 58, "Left Alt", "the Left Alt key", {"Alt"}},
        KeyRow{HotkeyKey::optionZ, "optionZ", 6, "Alt-Z", "Alt-Z", {"Alt", "Z"}},
        KeyRow{HotkeyKey::optionSlash, "optionSlash", 44, "Alt-Slash", "Alt-Slash", {"Alt", "/"}},
        KeyRow{
            HotkeyKey::optionSpace, "optionSpace", 49, "Alt-Space", "Alt-Space", {"Alt", "Space"}}),
    [](const auto &info) { return info.param.raw; });

// The raw lookup is exact and case-sensitive: a wrong case or an empty string yields no key. Only
// three keys are offered, with `leftOption` last.
TEST(HotkeyKeyTest, RawValuesMatchExactly) {
  EXPECT_FALSE(hotkeyKeyFromRawValue("RightOption"));
  EXPECT_FALSE(hotkeyKeyFromRawValue("rightoption"));
  EXPECT_FALSE(hotkeyKeyFromRawValue(""));
  EXPECT_EQ(offeredHotkeyKeys.size(), 3u);
  EXPECT_EQ(offeredHotkeyKeys[2], HotkeyKey::leftOption);
}

class HotkeyMonitorTest : public ::testing::Test {
protected:
  // Each callback appends a fixed word to `events`, so tests can assert both which callbacks ran
  // and in what order.
  void SetUp() override {
    monitor = HotkeyMonitor::make(taps, main, log.sink());
    monitor->onKeyDown = [this] { events.push_back("down"); };
    monitor->onKeyUp = [this] { events.push_back("up"); };
    monitor->onRefineHotkey = [this] { events.push_back("refine"); };
  }

  // The right Alt key going down and up, as the event tap reports it (generic and device bits).
  void pressRightOption() {
    // A press carries both the generic Alt bit and the right-hand device bit. The release at 594
    // reports no flags at all.
    taps->flagsChanged(61, flags::maskAlternate | flags::deviceRightAlternate);
  }
  void releaseRightOption() { taps->flagsChanged(61, 0); }

  std::shared_ptr<platform::InMemoryEventTapService> taps =
      std::make_shared<platform::InMemoryEventTapService>();
  std::shared_ptr<platform::ManualExecutor> main = std::make_shared<platform::ManualExecutor>();
  testing::LogRecorder log;
  std::shared_ptr<HotkeyMonitor> monitor;
  std::vector<std::string> events;
};

// A second `start` adds no tap and a second `stop` is harmless. The tap is listen-only,
// head-inserted, and asks for exactly the pinned event mask.
TEST_F(HotkeyMonitorTest, StartInstallsOneListenOnlyTapForKeyDownFlagsChangedAndClicks) {
  monitor->start();
  monitor->start();
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_EQ(taps->tapCount(), 1u);
  EXPECT_EQ(taps->enabledTapCount(), 1u);
  EXPECT_EQ(taps->lastOptions().eventMask, 0x200140Au);
  EXPECT_TRUE(taps->lastOptions().listenOnly);
  EXPECT_TRUE(taps->lastOptions().headInsert);
  monitor->stop();
  monitor->stop();
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_EQ(taps->tapCount(), 0u);
}

// The refine chord is the app's alone; a lone press of the push-to-talk modifier is masked,
// following the key the user picks, and a chord key (no modifier) masks nothing.
TEST_F(HotkeyMonitorTest, StartReservesTheRefineChordAndMasksThePushToTalkModifier) {
  monitor->start();
  // The reserved chord is key code 15 with the same flags value that fires a refine at 641.
  const std::vector<std::pair<std::int64_t, std::uint64_t>> chord{{15, 0x140000}};
  EXPECT_EQ(taps->reservedChords(), chord);
  // The masked modifier follows the chosen key's code, including when `setKey` is called while
  // running: 61 for right Alt, 58 for left Alt, and -1 for a chord key such as `optionZ`.
  EXPECT_EQ(taps->maskedModifier(), 61);
  monitor->setKey(HotkeyKey::leftOption);
  EXPECT_EQ(taps->maskedModifier(), 58);
  monitor->setKey(HotkeyKey::optionZ);
  EXPECT_EQ(taps->maskedModifier(), -1);
  EXPECT_TRUE(log.lines().empty());
  monitor->stop();
  EXPECT_TRUE(taps->reservedChords().empty());
}

// Every key typed but the refine chord, every click, and the tap's being off or stopped (input
// may go unseen) reach the user-input callback; modifiers alone do not.
TEST_F(HotkeyMonitorTest, OtherKeysClicksAndGapsGoToTheUserInputCallback) {
  std::vector<platform::EventType> inputs;
  monitor->onUserInput = [&](const platform::KeyEvent &event) { inputs.push_back(event.type); };
  monitor->start();
  taps->keyDown(15, 0x140000);
  pressRightOption();
  releaseRightOption();
  taps->flagsChanged(56, flags::maskShift);
  taps->keyDown(15, flags::maskControl);
  taps->emit({platform::EventType::leftMouseDown, 0, 0});
  taps->emit({platform::EventType::otherMouseDown, 0, 0});
  taps->disableTaps(platform::EventType::tapDisabledByTimeout);
  monitor->stop();
  main->runUntilIdle();
  // Trace: the refine chord fires "refine" and is not user input. Right Alt press and release give
  // "down" and "up" but no input. Shift alone is nothing. Key 15 with Control alone is not the
  // chord, so it is input. Both clicks are input. The timeout notice is input, and `stop` adds a
  // disabled-by-user-input notice.
  EXPECT_EQ(inputs,
            (std::vector<platform::EventType>{
                platform::EventType::keyDown, platform::EventType::leftMouseDown,
                platform::EventType::otherMouseDown, platform::EventType::tapDisabledByTimeout,
                platform::EventType::tapDisabledByUserInput}));
  EXPECT_EQ(events, (std::vector<std::string>{"refine", "down", "up"}));
}

TEST_F(HotkeyMonitorTest, AChordAnotherProgramHoldsIsLoggedAndStillDelivered) {
  // When the chord is held by another program, the monitor logs one line at `start` and still
  // fires refine on it.
  taps->setChordsHeldElsewhere(true);
  monitor->start();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[HotkeyMonitor] Another program holds the "
                                                  "refine chord \xE2\x80\x94 it reaches that "
                                                  "program too"});
  taps->keyDown(15, 0x140000);
  main->runUntilIdle();
  EXPECT_EQ(events, std::vector<std::string>{"refine"});
}

TEST_F(HotkeyMonitorTest, RefusedTapThrowsThePermissionText) {
  // A refused tap makes `start` throw `eventTapCreationFailed` and leaves no tap behind.
  taps->setRefusesTaps(true);
  try {
    monitor->start();
    FAIL() << "start() must throw";
  } catch (const HotkeyMonitor::HotkeyError &error) {
    EXPECT_EQ(error.kind(), HotkeyMonitor::HotkeyError::Kind::eventTapCreationFailed);
    EXPECT_STREQ(
        error.what(),
        "Could not create global hotkey listener. Under X11 the hotkey needs the X server's "
        "input extension (XInput 2.2), not a permission: run Murmurquill on an X server "
        "that offers it.");
  }
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_EQ(taps->tapCount(), 0u);
}

TEST_F(HotkeyMonitorTest, PressAndReleaseDeliverOnlyWhenTheMainQueueRuns) {
  monitor->start();
  pressRightOption();
  // The held state changes at once, but `onKeyDown` waits for the queue.
  EXPECT_TRUE(monitor->isKeyDown());
  EXPECT_TRUE(events.empty()) << "nothing may be called inside the tap callback";
  main->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"down"}));
  releaseRightOption();
  EXPECT_EQ(events.size(), 1u);
  main->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

TEST_F(HotkeyMonitorTest, OtherModifiersAreIgnored) {
  monitor->start();
  // With right Alt chosen, left Super, left Alt and left Shift changes are all ignored.
  taps->flagsChanged(55, flags::maskCommand | flags::deviceLeftCommand);     // left Super
  taps->flagsChanged(58, flags::maskAlternate | flags::deviceLeftAlternate); // left Alt
  taps->flagsChanged(56, flags::maskShift | flags::deviceLeftShift);
  main->runUntilIdle();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(monitor->isKeyDown());
}

TEST_F(HotkeyMonitorTest, StateFollowsTheKeysOwnFlagNotAToggle) {
  monitor->start();
  // The key was held before the monitor started: its release carries no flag of its own, so
  // it is not taken as a press.
  releaseRightOption();
  main->runUntilIdle();
  EXPECT_TRUE(events.empty());
  // Left Alt held throughout: the generic Alt bit stays set after the right Alt's release; only
  // the right key's own bit counts.
  taps->flagsChanged(61, flags::maskAlternate | flags::deviceLeftAlternate |
                             flags::deviceRightAlternate);
  taps->flagsChanged(61, flags::maskAlternate | flags::deviceLeftAlternate);
  main->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
  // A repeated report of the same state delivers nothing.
  releaseRightOption();
  main->runUntilIdle();
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(HotkeyMonitorTest, TapDisabledBySystemIsReEnabledAndEndsAHeldKey) {
  // For each notice the tap is re-enabled at once and a held key is released, with "up" queued.
  // Each disable logs one line, so two lines after the loop.
  for (const auto notice :
       {platform::EventType::tapDisabledByTimeout, platform::EventType::tapDisabledByUserInput}) {
    events.clear();
    monitor->start();
    pressRightOption();
    main->runUntilIdle();
    taps->disableTaps(notice);
    EXPECT_EQ(taps->enabledTapCount(), 1u);
    EXPECT_FALSE(monitor->isKeyDown());
    main->runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    // The release was lost while the tap was off; when it arrives now it changes nothing, and
    // the next press is a press.
    releaseRightOption();
    pressRightOption();
    main->runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down"}));
    monitor->stop();
  }
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(HotkeyMonitorTest, StopResetsTheHeldState) {
  monitor->start();
  pressRightOption();
  // `stop` clears a held key without queuing "up" here, since the queue is never drained.
  monitor->stop();
  EXPECT_FALSE(monitor->isKeyDown());
}

TEST_F(HotkeyMonitorTest, ChordKeysNeverFirePushToTalk) {
  // For chord keys, neither an Alt flag change on the key's code nor a key-down with Alt fires
  // down, up or refine.
  for (const auto key : {HotkeyKey::optionZ, HotkeyKey::optionSlash, HotkeyKey::optionSpace}) {
    monitor->stop();
    monitor->setKey(key);
    monitor->start();
    taps->flagsChanged(keyCode(key), flags::maskAlternate | flags::deviceLeftAlternate);
    taps->keyDown(keyCode(key), flags::maskAlternate);
    taps->flagsChanged(keyCode(key), 0);
  }
  main->runUntilIdle();
  EXPECT_TRUE(events.empty());
}

TEST_F(HotkeyMonitorTest, OtherKeysFollowTheirOwnFlags) {
  monitor->setKey(HotkeyKey::rightCommand);
  monitor->start();
  // Right Super and left Alt each follow their own device bit.
  taps->flagsChanged(54, flags::maskCommand | flags::deviceRightCommand);
  taps->flagsChanged(54, 0);
  monitor->stop();
  monitor->setKey(HotkeyKey::leftOption);
  monitor->start();
  taps->flagsChanged(58, flags::maskAlternate | flags::deviceLeftAlternate);
  taps->flagsChanged(58, 0);
  main->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

// `fires` says whether the key-down must produce exactly one "refine".
struct ChordRow {
  const char *name;
  std::int64_t keyCode;
  std::uint64_t flags;
  bool fires;
};

class RefineChordTable : public HotkeyMonitorTest,
                         public ::testing::WithParamInterface<ChordRow> {};

// A refine never counts as a push-to-talk press, so `isKeyDown` stays false.
TEST_P(RefineChordTable, FiresOnlyWithControlAndCommandOnR) {
  const auto &row = GetParam();
  monitor->start();
  taps->keyDown(row.keyCode, row.flags);
  EXPECT_TRUE(events.empty());
  main->runUntilIdle();
  EXPECT_EQ(events, row.fires ? std::vector<std::string>{"refine"} : std::vector<std::string>{});
  EXPECT_FALSE(monitor->isKeyDown());
}

// Control and Super are both required on key 15. Extra Shift, Alt or Caps Lock does not block it,
// and the same flags on key 14 or 61 do not fire.
INSTANTIATE_TEST_SUITE_P(
    Chords, RefineChordTable,
    ::testing::Values(ChordRow{"controlSuperR", 15, flags::maskControl | flags::maskCommand, true},
                      ChordRow{"withShift", 15,
                               flags::maskControl | flags::maskCommand | flags::maskShift, true},
                      ChordRow{"withAltAndCapsLock", 15,
                               flags::maskControl | flags::maskCommand | flags::maskAlternate |
                                   flags::maskAlphaShift,
                               true},
                      ChordRow{"controlOnly", 15, flags::maskControl, false},
                      ChordRow{"superOnly", 15, flags::maskCommand, false},
                      ChordRow{"noModifiers", 15, 0, false},
                      ChordRow{"otherKey", 14, flags::maskControl | flags::maskCommand, false},
                      // R is key code 15; 61 is the right Alt's code, never a refine.
                      ChordRow{"rightAlt", 61, flags::maskControl | flags::maskCommand, false}),
    mqtest::ByName());

TEST_F(HotkeyMonitorTest, AutoRepeatedRFiresEachTime) {
  monitor->start();
  // Auto-repeat is not de-duplicated: each key-down queues its own refine.
  for (int i = 0; i < 3; ++i) {
    taps->keyDown(15, flags::maskControl | flags::maskCommand);
  }
  main->runUntilIdle();
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(HotkeyMonitorTest, CallbackIsReadWhenTheQueuedWorkRuns) {
  monitor->start();
  pressRightOption();
  // Queued work reads `onKeyDown` when it runs, so a callback replaced after the press but before
  // the drain is the one called.
  monitor->onKeyDown = [this] { events.push_back("replaced"); };
  main->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"replaced"}));
}

TEST_F(HotkeyMonitorTest, DestroyedMonitorDropsQueuedCallbacks) {
  monitor->start();
  pressRightOption();
  // Destroying the monitor removes its tap, and callbacks it had queued are dropped.
  monitor.reset();
  EXPECT_EQ(taps->tapCount(), 0u);
  main->runUntilIdle();
  EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace murmurquill
