#include "app/controller/AppCore.hpp"

#include "tests/app/controller/AppCoreFixture.hpp"
#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using HK = HUDMode::Kind;
using PK = TranscriptionEngine::LoadingPhase::Kind;
using Phase = TranscriptionEngine::LoadingPhase;
using testing::AppCoreTest;

std::size_t countOf(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A load that fails, before or after its download, clears what the download showed and keeps
// refusing the key with `notReady` afterwards.
struct FailedLoadRow {
  const char *name;
  std::optional<std::string> downloadError;
  std::optional<std::string> buildError;
};

class FailedLoadTable : public AppCoreTest, public ::testing::WithParamInterface<FailedLoadRow> {};

TEST_P(FailedLoadTable, ClearsItsFieldsAndKeepsRefusingTheKey) {
  speech->reports = {{0.5, 3, 10, 20.0}};
  speech->downloadError = GetParam().downloadError;
  speech->buildError = GetParam().buildError;
  launch();
  EXPECT_TRUE(core->modelLoad().isModelLoadFailed());
  EXPECT_EQ(core->modelLoad().modelStatus(), "Download failed");
  EXPECT_FALSE(core->modelLoad().loadProgress());
  EXPECT_FALSE(core->modelLoad().loadDetailText());
  EXPECT_FALSE(core->modelLoad().modelInitStartedAt());
  for (int press = 0; press < 2; ++press) {
    const auto first = log.lines().size();
    dictate(16000);
    EXPECT_EQ(linesSince(first),
              (std::vector<std::string>{"[TranscriptionEngine] Hotkey pressed before model "
                                        "ready \xE2\x80\x94 Download failed"}));
    EXPECT_EQ(hud->mode(), HUDMode::of(HK::notReady));
    EXPECT_FALSE(core->dictation().isRecording());
    main->advance(2500ms);
  }
  EXPECT_FALSE(pasteboard->string());
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedLoadTable,
                         ::testing::Values(FailedLoadRow{"download", "offline", std::nullopt},
                                           FailedLoadRow{"build", std::nullopt, "no TextDecoder"}),
                         mqtest::ByName());

TEST_F(AppCoreTest, ATranscriptionErrorEndsTheTakeAndHidesTheHud) {
  engineWorker = std::make_shared<testing::HeldExecutor>();
  auto &held = static_cast<testing::HeldExecutor &>(*engineWorker);
  launch();
  held.run(0);
  main->runUntilIdle();
  ASSERT_TRUE(core->modelLoad().isModelReady());
  speech->engine->error = "decoder ran out of memory";
  const auto first = log.lines().size();
  dictate(16000);
  ASSERT_EQ(held.held.size(), 1u);
  EXPECT_TRUE(core->dictation().isTranscribing());
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::transcribing));
  held.run(0);
  main->runUntilIdle();
  EXPECT_EQ(linesSince(first),
            (std::vector<std::string>{"[AudioCapture] Recording started",
                                      "[TranscriptionEngine] Failed: Transcription failed: "
                                      "decoder ran out of memory"}));
  EXPECT_FALSE(core->dictation().isTranscribing());
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::hidden));
  EXPECT_FALSE(pasteboard->string());
}

TEST_F(AppCoreTest, ChoosingTheKeyAgainRestartsTheMonitorAndARefusedRestartLeavesItStopped) {
  launch();
  ASSERT_TRUE(core->hotkey().isRunning());
  const auto lines = log.lines().size();
  // The restart of the same key is what meets the refusal.
  taps->setRefusesTaps(true);
  core->hotkeySetting().setHotkeyKey(HotkeyKey::rightOption);
  EXPECT_FALSE(core->hotkey().isRunning());
  EXPECT_EQ(log.lines().size(), lines) << "a refused restart is silent";
  core->hotkeySetting().setHotkeyKey(HotkeyKey::leftOption);
  EXPECT_FALSE(core->hotkey().isRunning());
  EXPECT_EQ(core->hotkey().key(), HotkeyKey::leftOption);
  EXPECT_EQ(settings->stringValue("selectedHotkeyKey"), "leftOption");
  taps->setRefusesTaps(false);
  core->permissions().startHotkey();
  EXPECT_TRUE(core->hotkey().isRunning());
  core->hotkeySetting().setHotkeyKey(HotkeyKey::leftOption);
  EXPECT_TRUE(core->hotkey().isRunning());
  EXPECT_EQ(taps->enabledTapCount(), 1u);
}

// The key-down checks come in a fixed order: the microphone, then typing at the cursor, then
// the model.
struct KeyDownRow {
  const char *name;
  platform::AuthorizationStatus mic;
  bool canPost;
  bool modelReady;
  HK shown;
};

class KeyDownOrderTable : public AppCoreTest, public ::testing::WithParamInterface<KeyDownRow> {};

TEST_P(KeyDownOrderTable, TheFirstFailedCheckSpeaks) {
  const KeyDownRow row = GetParam();
  micAuth->setStatus(row.mic);
  poster->setCanPostEvents(row.canPost);
  if (!row.modelReady) {
    engineWorker = std::make_shared<testing::HeldExecutor>();
  }
  launch();
  press();
  main->runUntilIdle();
  EXPECT_EQ(hud->mode(), HUDMode::of(row.shown));
  EXPECT_FALSE(core->dictation().isRecording());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, KeyDownOrderTable,
    ::testing::Values(KeyDownRow{"micDenied", platform::AuthorizationStatus::denied, false, false,
                                 HK::micDenied},
                      KeyDownRow{"micNotDetermined", platform::AuthorizationStatus::notDetermined,
                                 false, true, HK::micDenied},
                      KeyDownRow{"cannotPost", platform::AuthorizationStatus::authorized, false,
                                 false, HK::injectionDenied},
                      KeyDownRow{"modelNotReady", platform::AuthorizationStatus::authorized, true,
                                 false, HK::notReady}),
    mqtest::ByName());

TEST_F(AppCoreTest, ADownloadNeverRaisesTheRankSoPreparingMayFollowIt) {
  settings->remove("onboardingComplete");
  makeCore();
  auto &load = core->modelLoad();
  load.apply(Phase::of(PK::preparing));
  load.apply({PK::downloading, 0.5, 3, 10, 20.0});
  EXPECT_EQ(load.loadPhaseOrdinal(), 1);
  EXPECT_EQ(core->modelLoad().modelStatus(), "Downloading the speech model");
  load.apply(Phase::of(PK::preparing));
  EXPECT_EQ(core->modelLoad().modelStatus(), "Checking for Whisper model\xE2\x80\xA6");
  EXPECT_FALSE(core->modelLoad().loadProgress());
}

TEST_F(AppCoreTest, RefreshingPermissionsReReadsInputMonitoring) {
  launch();
  ASSERT_TRUE(core->permissions().inputMonitoringGranted());
  core->hotkey().stop();
  core->permissions().refreshPermissions();
  EXPECT_FALSE(core->permissions().inputMonitoringGranted());
  core->permissions().startHotkey();
  core->permissions().refreshPermissions();
  EXPECT_TRUE(core->permissions().inputMonitoringGranted());
}

// A microphone that cannot start, or a machine without one: the prewarm at launch and at every
// permission refresh, and every key press, say what it is once per cause; the HUD stays as it
// was and no take begins.
struct MicrophoneFaultRow {
  const char *name;
  bool noDevice;
  std::string cause;
};

class MicrophoneFaultTable : public AppCoreTest,
                             public ::testing::WithParamInterface<MicrophoneFaultRow> {};

TEST_P(MicrophoneFaultTable, IsReportedOncePerCauseAndLeavesTheHud) {
  const MicrophoneFaultRow row = GetParam();
  if (row.noDevice) {
    microphone = std::make_shared<platform::InMemoryMicrophoneEngine>(std::nullopt);
  } else {
    microphone->setStartError("device busy");
  }
  launch();
  for (int refresh = 0; refresh < 3; ++refresh) {
    core->permissions().refreshPermissions();
  }
  for (int press = 0; press < 3; ++press) {
    dictate(16000);
  }
  const auto lines = log.lines();
  EXPECT_EQ(countOf(lines, "[AudioCapture] Prewarm failed: " + row.cause), 1u);
  EXPECT_EQ(countOf(lines, "[AudioCapture] Failed to start: " + row.cause), 1u);
  if (row.noDevice) {
    // Nothing on screen would leave the user guessing why the key does nothing: each press
    // names the missing microphone for the usual time of a refused press, not a denial.
    const HUDMode micMissing = HUDMode::micMissing();
    EXPECT_EQ(std::count(hud->shown.begin(), hud->shown.end(), micMissing), 3) << hud->shown.size();
    EXPECT_EQ(std::count(hud->shown.begin(), hud->shown.end(), HUDMode::micDenied()), 0);
    EXPECT_EQ(hud->shown.back(), micMissing);
    main->advance(std::chrono::milliseconds(3499));
    EXPECT_EQ(hud->shown.back(), micMissing);
    main->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(hud->shown.back(), HUDMode::hidden());
    EXPECT_TRUE(core->permissions().isMicrophoneMissing()) << "the menu's status says so";
  } else {
    EXPECT_TRUE(hud->shown.empty()) << "a capture that fails to start leaves the HUD unchanged";
  }
  EXPECT_FALSE(core->dictation().isRecording());
  for (const auto &line : lines) {
    EXPECT_EQ(line.find("audio converter"), std::string::npos) << line;
  }
  if (!row.noDevice) {
    microphone->setStartError(std::nullopt);
    dictate(16000);
    EXPECT_EQ(pasteboard->string(), "Hello world.");
    microphone->setStartError("device busy");
    core->permissions().refreshPermissions(); // prewarmed: nothing to say
    EXPECT_EQ(countOf(log.lines(), "[AudioCapture] Failed to start: " + row.cause), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MicrophoneFaultTable,
    ::testing::Values(
        MicrophoneFaultRow{"noDevice", true,
                           "No audio input device: there is no microphone to record from."},
        MicrophoneFaultRow{"deviceBusy", false, "Audio engine failed to start: device busy"}),
    mqtest::ByName());

// The start-up look for the microphone already tells a machine without one, before any press;
// a microphone plugged in later is found at the next refresh (the app becoming active), and
// the next press records.
TEST_F(AppCoreTest, AMissingMicrophoneIsKnownFromLaunchAndAMicrophonePluggedInIsFound) {
  microphone = std::make_shared<platform::InMemoryMicrophoneEngine>(std::nullopt);
  launch();
  EXPECT_TRUE(core->permissions().isMicrophoneMissing());
  EXPECT_TRUE(hud->shown.empty()) << "nothing shows before a press";
  core->permissions().refreshPermissions();
  EXPECT_TRUE(core->permissions().isMicrophoneMissing());

  microphone->setInputFormat(platform::AudioFormat::standard(16000, 1));
  core->permissions().refreshPermissions();
  EXPECT_FALSE(core->permissions().isMicrophoneMissing());
  dictate(16000);
  EXPECT_EQ(pasteboard->string(), "Hello world.");
  EXPECT_EQ(std::count(hud->shown.begin(), hud->shown.end(), HUDMode::micMissing()), 0);
}

// The sound server stopped (or the microphone pulled out) while the app runs. A take that hears
// nothing more ends within the silence limit with the HUD and the menu saying there is no
// microphone, as for a press without one; a stream found ended at a press says so at once. The
// microphone back is found at the next look, as one plugged in later is.
TEST_F(AppCoreTest, AMicrophoneThatGoesWhileTheAppRunsIsShownMissingAndFoundWhenBack) {
  launch();
  EXPECT_FALSE(core->permissions().isMicrophoneMissing());
  press();
  main->runUntilIdle();
  EXPECT_EQ(hud->shown.back(), HUDMode::of(HK::recording));
  main->advance(1s);
  EXPECT_EQ(hud->shown.back(), HUDMode::micMissing());
  EXPECT_FALSE(core->dictation().isRecording());
  EXPECT_TRUE(core->permissions().isMicrophoneMissing()) << "the menu's status says so";
  release();
  main->runUntilIdle();
  EXPECT_EQ(countOf(log.lines(), "[AudioCapture] No samples (too short)"), 0u);
  main->advance(3500ms);
  EXPECT_EQ(hud->shown.back(), HUDMode::hidden());

  // Back: the app coming to the front looks again, and the next press records.
  core->permissions().refreshPermissions();
  EXPECT_FALSE(core->permissions().isMicrophoneMissing());
  dictate(16000);
  EXPECT_EQ(pasteboard->string(), "Hello world.");

  // The stream ends while the app is idle and the server is still away at the press.
  microphone->endStream();
  microphone->setInputFormat(std::nullopt);
  const std::size_t shown = hud->shown.size();
  press();
  main->runUntilIdle();
  ASSERT_EQ(hud->shown.size(), shown + 1);
  EXPECT_EQ(hud->shown.back(), HUDMode::micMissing());
  EXPECT_TRUE(core->permissions().isMicrophoneMissing());
  release();
  main->runUntilIdle();
  microphone->setInputFormat(platform::AudioFormat::standard(16000, 1));
  dictate(16000);
  EXPECT_FALSE(core->permissions().isMicrophoneMissing());
  EXPECT_EQ(countOf(log.lines(), "[TextInjector] Pasted 12 chars"), 2u);
}

TEST(EtaTextTest, HugeNegativeAndNotANumberEstimatesStayInRange) {
  const std::string longest = ModelLoadController::etaText(ModelLoadController::kLongestEstimate);
  EXPECT_EQ(longest, "16666666m 40s remaining");
  for (const double seconds : {1e19, 1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(ModelLoadController::etaText(seconds), longest) << seconds;
  }
  for (const double seconds : {-1.0, -1e300, std::nan("")}) {
    EXPECT_EQ(ModelLoadController::etaText(seconds), "0s remaining") << seconds;
  }
  EXPECT_EQ(ModelLoadController::etaText(3725.0), "62m 5s remaining");
}

} // namespace
} // namespace murmurquill
