/*
 * Tests for the app core, each run through the AppCoreTest fixture, whose in-memory fakes stand in
 * for settings, microphone, event taps, pasteboard, event poster, speech engine, HUD and log. A
 * test sets up the fakes first, because the core reads them when makeCore or launch builds it. It
 * then drives the core with press, release or dictate, or by calling controllers directly. The
 * main executor runs its queued work only on runUntilIdle or advance, and advance also moves its
 * clock so HUD and clipboard timers can be stepped to the millisecond. A HeldExecutor put in
 * engineWorker keeps engine jobs queued until the test runs one by index, which fixes the order in
 * which loads and transcriptions finish.
 */
#include "app/controller/AppCore.hpp"
#include "app/support/ByteCountFormatting.hpp"

#include "tests/app/controller/AppCoreFixture.hpp"
#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using HK = HUDMode::Kind;
namespace flags = platform::EventFlags;
using testing::AppCoreTest;
using testing::HeldExecutor;

// Construction only queues the model load on the main executor, so nothing is downloaded until
// runUntilIdle, while the engine prewarm happens at once.
TEST_F(AppCoreTest, FirstLaunchHasDefaultsAndDoesNotStartTheMonitor) {
  settings->remove("onboardingComplete");
  makeCore();
  EXPECT_TRUE(core->refine().refineEnabled());
  EXPECT_EQ(core->hotkeySetting().hotkeyKey(), HotkeyKey::rightOption);
  EXPECT_FALSE(core->permissions().hotkeyPermitted());
  EXPECT_FALSE(core->hotkey().isRunning());
  EXPECT_EQ(core->modelLoad().modelStatus(), "Loading Whisper model\xE2\x80\xA6");
  EXPECT_EQ(core->permissions().micStatus(), platform::AuthorizationStatus::authorized);
  EXPECT_TRUE(core->permissions().accessibilityGranted());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[AudioCapture] Engine prewarmed"}));
  EXPECT_TRUE(speech->downloads.empty()) << "the load runs after construction returns";
  main->runUntilIdle();
  EXPECT_TRUE(core->modelLoad().isModelReady());
  // The refresh brings the log to two lines, and the first is still the only prewarm line, so a
  // refresh after a successful prewarm does not prewarm again.
  core->permissions().refreshPermissions();
  EXPECT_EQ(log.lines().size(), 2u) << "prewarmed once only";
}

// Saved values are read when the core is built, and the hotkey monitor starts with the saved key
// rather than the default.
TEST_F(AppCoreTest, SettingsAreReadAndSavedOnEveryAssignment) {
  settings->setBool("refineEnabled", false);
  settings->setString("selectedHotkeyKey", "leftOption");
  makeCore();
  EXPECT_FALSE(core->refine().refineEnabled());
  EXPECT_EQ(core->hotkeySetting().hotkeyKey(), HotkeyKey::leftOption);
  EXPECT_EQ(core->hotkey().key(), HotkeyKey::leftOption);
  // Assigning the key that is already set still writes it, so a save happens on every assignment
  // and not only on a change.
  const auto writes = settings->writeCount("selectedHotkeyKey");
  core->hotkeySetting().setHotkeyKey(HotkeyKey::leftOption);
  EXPECT_EQ(settings->writeCount("selectedHotkeyKey"), writes + 1);
  core->hotkeySetting().setHotkeyKey(HotkeyKey::rightCommand);
  EXPECT_EQ(settings->stringValue("selectedHotkeyKey"), "rightCommand");
  EXPECT_EQ(core->hotkey().key(), HotkeyKey::rightCommand);
  EXPECT_TRUE(core->hotkey().isRunning());
  core->refine().setRefineEnabled(true);
  EXPECT_EQ(settings->boolValue("refineEnabled"), true);

  // Unknown names and the empty string fall back to rightOption; "RightCommand" differs from the
  // valid "rightCommand" only by case, so the match is case-sensitive.
  for (const std::string raw : {"optionSpace", "optionZ", "RightCommand", ""}) {
    settings->setString("selectedHotkeyKey", raw);
    EXPECT_EQ(HotkeySetting::loadSavedHotkeyKey(*settings), HotkeyKey::rightOption) << raw;
  }
}

// The settings file keeps only the listed keys, so a key missing from the list would be lost at
// the next start.
TEST_F(AppCoreTest, EveryKeyTheAppWritesIsOneTheSettingsFileKeeps) {
  // Four setters write four distinct keys, and the size check proves no setter writes a key beside
  // its own.
  makeCore();
  core->hotkeySetting().setHotkeyKey(HotkeyKey::leftOption);
  core->refine().setRefineEnabled(false);
  core->onboardingProgress().setOnboardingComplete(true);
  core->onboardingProgress().setResumePage(2);
  const auto written = settings->writtenKeys();
  const auto kept = AppCore::settingsKeys();
  EXPECT_EQ(written.size(), 4u);
  for (const auto &key : written) {
    EXPECT_EQ(kept.count(key), 1u) << key;
  }
}

TEST_F(AppCoreTest, ARefusedTapIsLoggedAndLeavesInputMonitoringOff) {
  taps->setRefusesTaps(true);
  makeCore();
  EXPECT_FALSE(core->permissions().inputMonitoringGranted());
  EXPECT_EQ(log.lines().at(1),
            "[HotkeyMonitor] Failed to start: Could not create global hotkey listener. Under "
            "X11 the hotkey needs the X server's input extension (XInput 2.2), not a "
            "permission: run Murmurquill on an X server that offers it.");
  // Retrying the start once taps are allowed sets the flag, so inputMonitoringGranted follows the
  // result of the last monitor start.
  taps->setRefusesTaps(false);
  core->permissions().startHotkey();
  EXPECT_TRUE(core->permissions().inputMonitoringGranted());
}

// The microphone answer and the active-app refresh both land on the main executor, so their
// effects show only after runUntilIdle.
TEST_F(AppCoreTest, PermissionRequestsAndRefreshes) {
  micAuth->setStatus(platform::AuthorizationStatus::notDetermined);
  micAuth->setAnswer(false);
  poster->setCanPostEvents(false);
  makeCore();
  EXPECT_EQ(core->permissions().micStatus(), platform::AuthorizationStatus::notDetermined);
  EXPECT_FALSE(core->permissions().accessibilityGranted());
  bool done = false;
  core->permissions().requestMicrophoneAccess([&] { done = true; });
  EXPECT_FALSE(done) << "the answer comes back on the main executor";
  main->runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(core->permissions().micStatus(), platform::AuthorizationStatus::denied);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[AudioCapture] Mic denied"), lines.end());

  // The accessibility prompt is counted by the fake; once trusted is seen by a refresh, a further
  // request does not prompt again.
  core->permissions().requestAccessibility();
  EXPECT_EQ(accessibility->promptCount(), 1u);
  accessibility->setTrusted(true);
  micAuth->setStatus(platform::AuthorizationStatus::authorized);
  core->applicationDidBecomeActive();
  EXPECT_FALSE(core->permissions().accessibilityGranted());
  main->runUntilIdle();
  EXPECT_TRUE(core->permissions().accessibilityGranted());
  EXPECT_EQ(core->permissions().micStatus(), platform::AuthorizationStatus::authorized);
  // With the microphone now authorized, the refresh also prewarms the audio engine.
  EXPECT_TRUE(core->audio().isPrewarmed());
  core->permissions().requestAccessibility();
  EXPECT_EQ(accessibility->promptCount(), 1u) << "no prompt once granted";
}

// The listener hears a change only when a value actually changes: refine starts enabled, so
// setting it true is silent, and the second waiting note repeats the first.
TEST_F(AppCoreTest, ObserversHearOnlyRealChanges) {
  makeCore();
  std::vector<AppChange> changes;
  core->changes().listener = [&](AppChange change) { changes.push_back(change); };
  core->refine().setRefineEnabled(true);
  core->modelLoad().noteUserWaitingForModel();
  core->modelLoad().noteUserWaitingForModel();
  core->refine().setRefineEnabled(false);
  EXPECT_EQ(changes,
            (std::vector<AppChange>{AppChange::userIsWaitingForModel, AppChange::refineEnabled}));
  EXPECT_EQ(settings->writeCount("refineEnabled"), 2u) << "saved on every assignment";
  // Running the queue finishes the model load, after which a waiting note changes nothing.
  main->runUntilIdle();
  changes.clear();
  core->modelLoad().noteUserWaitingForModel();
  EXPECT_TRUE(changes.empty()) << "nobody waits for a model that is ready";
}

// The pasteboard holds "before" so the restore of the user's clipboard after the paste can be
// checked.
TEST_F(AppCoreTest, DictationTimelineLogsEachStepAndTypesTheText) {
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "before"}});
  launch();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[AudioCapture] Engine prewarmed",
                                      "[HotkeyMonitor] Started \xE2\x80\x94 hotkey Right Alt",
                                      "[TranscriptionEngine] Model loaded in 0.00s"}));
  EXPECT_EQ(core->modelLoad().modelStatus(), "Model ready \xE2\x80\x94 loaded in 0.0s");
  const auto first = log.lines().size();
  languageModel->addResponse({{"unused"}, {}});
  dictate(16000);
  EXPECT_EQ(linesSince(first),
            (std::vector<std::string>{"[AudioCapture] Recording started",
                                      "[TranscriptionEngine] \xE2\x86\x92 \"Hello world.\"",
                                      "[TextInjector] Pasted 12 chars"}));
  EXPECT_EQ(pasteboard->string(), "Hello world.");
  EXPECT_EQ(poster->posts().size(), 2u);
  // After 150 ms the injector has put the earlier clipboard contents back.
  main->advance(150ms);
  EXPECT_EQ(pasteboard->string(), "before");
  EXPECT_EQ(core->refine().lastInjectedText(), "Hello world.");
  EXPECT_EQ(core->refine().lastInjectedAppPID(), 4242);
  EXPECT_FALSE(core->dictation().isRecording());
  EXPECT_FALSE(core->dictation().isTranscribing());
  EXPECT_EQ(hud->shown,
            (std::vector<HUDMode>{HUDMode::of(HK::recording), HUDMode::of(HK::hidden)}));
  // The language-model fake answers once; its single session comes from the recording start, not
  // from a clean-up of the text.
  EXPECT_EQ(languageModel->sessionCount(), 1u) << "recording prewarms the clean-up session";
}

// At 16 kHz a tenth of a second is 1600 samples: a take of 1599 never reaches the engine and gives
// empty text, while 1600 does.
TEST_F(AppCoreTest, TakesUnderATenthOfASecondGiveAnEmptyTextAndKeepTheLastInsertion) {
  launch();
  dictate(16000);
  const auto first = log.lines().size();
  dictate(1599);
  EXPECT_EQ(linesSince(first),
            (std::vector<std::string>{"[AudioCapture] Recording started",
                                      "[TranscriptionEngine] \xE2\x86\x92 \"\""}));
  // Only the 16000-sample take reached the engine, and the empty result left the last insertion as
  // it was.
  EXPECT_EQ(speech->engine->takes, (std::vector<std::size_t>{16000}));
  EXPECT_EQ(core->refine().lastInjectedText(), "Hello world.");
  dictate(1600);
  EXPECT_EQ(speech->engine->takes, (std::vector<std::size_t>{16000, 1600}));
}

// A take with no samples ends at the capture stage with its own log line and no transcription
// line.
TEST_F(AppCoreTest, AnEmptyTakeHidesTheHud) {
  launch();
  const auto first = log.lines().size();
  dictate(0);
  EXPECT_EQ(linesSince(first), (std::vector<std::string>{"[AudioCapture] Recording started",
                                                         "[AudioCapture] No samples (too short)"}));
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::hidden));
}

// With the microphone denied, a press logs the status by its numeric value and shows micDenied
// instead of recording.
TEST_F(AppCoreTest, RefusedPressesShowTransientMessages) {
  micAuth->setStatus(platform::AuthorizationStatus::denied);
  launch();
  const auto first = log.lines().size();
  dictate(16000);
  EXPECT_EQ(linesSince(first),
            (std::vector<std::string>{
                "[AudioCapture] Hotkey pressed without microphone access (status: 2)"}));
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::micDenied));
  // A second refusal 1 s later keeps its full 3.5 s: the first timer never hides it.
  main->advance(1s);
  press();
  main->runUntilIdle();
  main->advance(3499ms);
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::micDenied));
  main->advance(1ms);
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::hidden));

  // Now the microphone passes and the poster is refused, so the second check in order, permission
  // to type at the cursor, is the one that speaks.
  release();
  micAuth->setStatus(platform::AuthorizationStatus::authorized);
  core->permissions().refreshPermissions();
  poster->setCanPostEvents(false);
  const auto second = log.lines().size();
  press();
  main->runUntilIdle();
  EXPECT_EQ(linesSince(second),
            (std::vector<std::string>{
                "[TextInjector] Hotkey pressed without permission to type at the cursor"}));
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::injectionDenied));
  EXPECT_FALSE(core->dictation().isRecording());
}

// Holding the engine worker keeps the model load queued, so the press meets a model that is not
// ready.
TEST_F(AppCoreTest, APressBeforeTheModelIsReadyAnnouncesReadinessLater) {
  engineWorker = std::make_shared<HeldExecutor>();
  auto &held = static_cast<HeldExecutor &>(*engineWorker);
  speech->reports = {{0.5, 3, 10, 20.0}};
  launch();
  press();
  main->runUntilIdle();
  EXPECT_EQ(log.lines().back(), "[TranscriptionEngine] Hotkey pressed before model ready "
                                "\xE2\x80\x94 Checking for Whisper model\xE2\x80\xA6");
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::notReady));
  EXPECT_TRUE(core->modelLoad().userIsWaitingForModel());
  // The notReady message lasts 2.5 s, but the user stays marked as waiting for the model.
  main->advance(2500ms);
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::hidden));
  release();
  // A retry while the load runs joins it: one download only.
  core->modelLoad().loadModel();
  // Running index 0 empties the queue, so the retried loadModel joined the running load instead of
  // queuing a second one.
  held.run(0);
  EXPECT_TRUE(held.held.empty());
  EXPECT_EQ(speech->downloads.size(), 1u);
  main->runUntilIdle();
  EXPECT_TRUE(core->modelLoad().isModelReady());
  // Because the user was waiting, readiness is announced with the key's display name for 3 s, and
  // the waiting flag is then cleared.
  EXPECT_EQ(hud->mode(), HUDMode::ready("Right Alt"));
  main->advance(2999ms);
  EXPECT_EQ(hud->mode(), HUDMode::ready("Right Alt"));
  main->advance(1ms);
  EXPECT_EQ(hud->mode(), HUDMode::of(HK::hidden));
  EXPECT_FALSE(core->modelLoad().userIsWaitingForModel());
}

// One row per loading phase: the phase applied and the status, progress fraction and detail text
// expected afterwards.
struct PhaseRow {
  const char *name;
  TranscriptionEngine::LoadingPhase phase;
  std::string status;
  std::optional<double> progress;
  std::optional<std::string> detail;
};

class LoadPhaseTable : public AppCoreTest, public ::testing::WithParamInterface<PhaseRow> {};

// No runUntilIdle happens here, so the queued load never runs and only the phases applied by hand
// move the status.
TEST_P(LoadPhaseTable, DownloadStatusTexts) {
  settings->remove("onboardingComplete");
  makeCore();
  core->modelLoad().apply(
      TranscriptionEngine::LoadingPhase::of(TranscriptionEngine::LoadingPhase::Kind::preparing));
  core->modelLoad().apply(GetParam().phase);
  EXPECT_EQ(core->modelLoad().modelStatus(), GetParam().status);
  EXPECT_EQ(core->modelLoad().loadProgress(), GetParam().progress);
  EXPECT_EQ(core->modelLoad().loadDetailText(), GetParam().detail);
}

using Phase = TranscriptionEngine::LoadingPhase;
using PK = Phase::Kind;
// Worked rows: 3 of 10 files done reads "file 4 of 10"; 3725 s reads "62m 5s"; 10 of 10 stays
// "file 10 of 10" and a zero estimate adds no time; zeros, or an infinite estimate, give no
// detail.
INSTANTIATE_TEST_SUITE_P(
    Phases, LoadPhaseTable,
    ::testing::Values(PhaseRow{"fileAndTimeLeft",
                               {PK::downloading, 0.5, 3, 10, 20.0},
                               "Downloading the speech model",
                               0.5,
                               "file 4 of 10 \xC2\xB7 20s remaining"},
                      PhaseRow{"bytes",
                               {PK::downloading, 0.25, 100000000, 400000000, std::nullopt},
                               "Downloading the speech model",
                               0.25,
                               "100 MB of 400 MB"},
                      PhaseRow{"nothingKnownYet",
                               {PK::downloading, 0.0, 0, 0, std::nullopt},
                               "Downloading the speech model",
                               0.0,
                               std::nullopt},
                      PhaseRow{"lastFile",
                               {PK::downloading, 1.0, 10, 10, 0.0},
                               "Downloading the speech model",
                               1.0,
                               "file 10 of 10"},
                      PhaseRow{"longTimeLeft",
                               {PK::downloading, 0.1, 0, 0, 3725.0},
                               "Downloading the speech model",
                               0.1,
                               "62m 5s remaining"},
                      PhaseRow{
                          "endlessTimeLeft",
                          {PK::downloading, 0.1, 0, 0, std::numeric_limits<double>::infinity()},
                          "Downloading the speech model",
                          0.1,
                          std::nullopt},
                      PhaseRow{"initializing", Phase::of(PK::initializing),
                               "Preparing the speech model", std::nullopt, std::nullopt},
                      PhaseRow{"ready", Phase::of(PK::ready), "Model ready", 1.0, std::nullopt}),
    mqtest::ByName());

// The phase rank only rises: downloading after initializing, or preparing after ready, leaves the
// status unchanged, and ready clears the init start time.
TEST_F(AppCoreTest, PhasesNeverMoveTheStatusBackwards) {
  settings->remove("onboardingComplete");
  makeCore();
  core->modelLoad().apply(Phase::of(PK::initializing));
  EXPECT_TRUE(core->modelLoad().modelInitStartedAt());
  core->modelLoad().apply({PK::downloading, 0.9, 9, 10, 1.0});
  EXPECT_EQ(core->modelLoad().modelStatus(), "Preparing the speech model");
  core->modelLoad().apply(Phase::of(PK::ready));
  core->modelLoad().apply(Phase::of(PK::preparing));
  EXPECT_EQ(core->modelLoad().modelStatus(), "Model ready");
  EXPECT_FALSE(core->modelLoad().modelInitStartedAt());
  // etaText drops fractions of a second: 59.9 gives 59s, and 125.7 gives 2m 5s.
  EXPECT_EQ(ModelLoadController::etaText(59.9), "59s remaining");
  EXPECT_EQ(ModelLoadController::etaText(60.0), "1m 0s remaining");
  EXPECT_EQ(ModelLoadController::etaText(125.7), "2m 5s remaining");
}

// A build error also reads "Download failed"; a retry after the error is cleared succeeds and
// clears the failed flag.
TEST_F(AppCoreTest, AFailedLoadShowsDownloadFailedAndKeepsRefusing) {
  speech->buildError = "no TextDecoder";
  launch();
  EXPECT_EQ(core->modelLoad().modelStatus(), "Download failed");
  EXPECT_TRUE(core->modelLoad().isModelLoadFailed());
  EXPECT_FALSE(core->modelLoad().isModelReady());
  EXPECT_FALSE(core->modelLoad().loadProgress());
  EXPECT_EQ(log.lines().back(),
            "[TranscriptionEngine] Load failed: Failed to load Whisper model: no TextDecoder");
  speech->buildError.reset();
  core->modelLoad().loadModel();
  main->runUntilIdle();
  EXPECT_TRUE(core->modelLoad().isModelReady());
  EXPECT_FALSE(core->modelLoad().isModelLoadFailed());
}

// The model load is run first by hand, so the two later held jobs are the two takes, in take
// order.
TEST_F(AppCoreTest, OverlappingTranscriptionsInsertInTakeOrder) {
  engineWorker = std::make_shared<HeldExecutor>();
  auto &held = static_cast<HeldExecutor &>(*engineWorker);
  launch();
  held.run(0); // the model load
  main->runUntilIdle();
  ASSERT_TRUE(core->modelLoad().isModelReady());
  speech->engine->textForTake = [](std::size_t n) { return "take of " + std::to_string(n); };
  dictate(16000);
  dictate(32000);
  ASSERT_EQ(held.held.size(), 2u);
  const auto first = log.lines().size();
  // The later take finishing first logs nothing: its insertion waits for the earlier take.
  held.run(1); // the later take finishes first
  main->runUntilIdle();
  EXPECT_EQ(linesSince(first).size(), 0u);
  held.run(0);
  main->runUntilIdle();
  // Both texts are 13 characters long, and the later one is the last remembered insertion.
  EXPECT_EQ(linesSince(first),
            (std::vector<std::string>{"[TranscriptionEngine] \xE2\x86\x92 \"take of 16000\"",
                                      "[TextInjector] Pasted 13 chars",
                                      "[TranscriptionEngine] \xE2\x86\x92 \"take of 32000\"",
                                      "[TextInjector] Pasted 13 chars"}));
  EXPECT_EQ(core->refine().lastInjectedText(), "take of 32000");
}

// "Pasted" is said once the program at the cursor took the text, however late; a paste nobody
// took is said on the HUD, and the text stays on the clipboard.
TEST_F(AppCoreTest, APasteIsSaidDoneOnlyOnceTakenAndOneNobodyTookIsShownOnTheHUD) {
  // tellTakes makes the fake pasteboard report whether the pasted text was read, so the injector
  // waits for that before saying "Pasted".
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "before"}});
  pasteboard->tellTakes();
  launch();
  const std::string recording = "[AudioCapture] Recording started";
  const std::string arrow = "[TranscriptionEngine] \xE2\x86\x92 \"Hello world.\"";
  for (const bool takenLate : {true, false}) {
    SCOPED_TRACE(takenLate ? "taken late" : "never taken");
    hud->shown.clear();
    const auto first = log.lines().size();
    dictate(16000);
    main->advance(1s);
    EXPECT_EQ(linesSince(first), (std::vector<std::string>{recording, arrow}));
    if (takenLate) {
      pasteboard->take();
      // One poll interval after the take, the paste is reported and the user's clipboard is
      // restored.
      main->advance(TextInjector::kTakePoll);
      EXPECT_EQ(linesSince(first),
                (std::vector<std::string>{recording, arrow, "[TextInjector] Pasted 12 chars"}));
      EXPECT_EQ(core->refine().lastInjectedText(), "Hello world.");
      EXPECT_EQ(pasteboard->string(), "before");
      continue;
    }
    // The injection set here stands for an earlier insertion, which an untaken paste must not
    // replace.
    core->refine().rememberInjection("earlier");
    main->advance(TextInjector::kTakeLimit);
    EXPECT_EQ(linesSince(first),
              (std::vector<std::string>{recording, arrow,
                                        "[TextInjector] Nobody took the paste \xE2\x80\x94 "
                                        "the text stays on the clipboard"}));
    EXPECT_EQ(hud->mode(), HUDMode::notPasted());
    EXPECT_EQ(pasteboard->string(), "Hello world.");
    EXPECT_EQ(core->refine().lastInjectedText(), "earlier") << "nothing to refine was pasted";
    // Six more seconds is enough for the notPasted message to hide.
    main->advance(6s);
    EXPECT_EQ(hud->mode(), HUDMode::hidden());
  }
}

// What becomes of a transcribed text for each answer of the injector: only a refusal for want
// of permission shows the permission message; a paste that failed hides the HUD.
struct InjectCase {
  // Row name, the action that breaks injection for the second take, and the log lines expected
  // after the transcription line.
  const char *name;
  std::function<void(AppCoreTest &)> breakInjection; // after key down, before the text is back
  std::vector<std::string> lines;                    // after "[TranscriptionEngine] → ..."
  HK hudAfter;                                       // at once, and 3.5 s later
  // hudAfter is checked at release, hudLater 3.5 s afterwards; remembered says whether the second
  // take becomes the last injected text.
  HK hudLater;
  bool remembered;
};

class InjectOutcomeTable : public AppCoreTest, public ::testing::WithParamInterface<InjectCase> {};

// A first take succeeds so the outcome of the second, broken one can be told from it through
// lastInjectedText.
TEST_P(InjectOutcomeTable, OnlyARefusalShowsThePermissionMessage) {
  const InjectCase &c = GetParam();
  launch();
  speech->engine->textForTake = [](std::size_t n) {
    return n == 16000 ? "First take." : "Second take.";
  };
  dictate(16000);
  ASSERT_EQ(core->refine().lastInjectedText(), "First take.");
  main->advance(1s);
  press();
  main->runUntilIdle();
  // 2000 frames at 16 kHz is 0.125 s, over the tenth-of-a-second floor, so the take is
  // transcribed.
  auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), 2000);
  buffer->setFrameLength(2000);
  microphone->push(*buffer);
  c.breakInjection(*this);
  const auto first = log.lines().size();
  release();
  main->runUntilIdle();
  std::vector<std::string> expected{"[TranscriptionEngine] \xE2\x86\x92 \"Second take.\""};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(linesSince(first), expected);
  EXPECT_EQ(hud->mode(), HUDMode::of(c.hudAfter));
  EXPECT_FALSE(core->dictation().isTranscribing());
  EXPECT_EQ(core->refine().lastInjectedText(), c.remembered ? "Second take." : "First take.");
  main->advance(3500ms);
  EXPECT_EQ(hud->mode(), HUDMode::of(c.hudLater));
  // The permission message must appear in the HUD history exactly for the refusal row, never
  // merely as a passing state in the others.
  const bool deniedShown = std::find(hud->shown.begin(), hud->shown.end(),
                                     HUDMode::of(HK::injectionDenied)) != hud->shown.end();
  EXPECT_EQ(deniedShown, c.hudAfter == HK::injectionDenied);
}

// keystrokeNotPosted fails posts only from the current attempt count on, so the first take's posts
// stay successful.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, InjectOutcomeTable,
    ::testing::Values(
        InjectCase{"injected",
                   [](AppCoreTest &) {},
                   {"[TextInjector] Pasted 12 chars"},
                   HK::hidden,
                   HK::hidden,
                   true},
        InjectCase{"notPermitted",
                   [](AppCoreTest &t) { t.poster->setCanPostEvents(false); },
                   {"[TextInjector] PostEvent not granted \xE2\x80\x94 skipping injection",
                    "[TextInjector] No permission to type at the cursor"},
                   HK::injectionDenied,
                   HK::hidden,
                   false},
        InjectCase{"pasteboardWriteFailed",
                   [](AppCoreTest &t) { t.pasteboard->failWritesFrom(0); },
                   {"[TextInjector] Could not write the pasteboard \xE2\x80\x94 skipping injection",
                    "[TextInjector] Could not type at the cursor"},
                   HK::hidden,
                   HK::hidden,
                   false},
        InjectCase{"keystrokeNotPosted",
                   [](AppCoreTest &t) { t.poster->failPostsFrom(t.poster->attemptCount()); },
                   {"[TextInjector] Could not post the paste keystroke",
                    "[TextInjector] Could not type at the cursor"},
                   HK::hidden,
                   HK::hidden,
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

// A cap of 0.5 s at 16 kHz is 8000 samples, so pushing 16000 ends the take at 8000 and the later
// release starts no second take.
TEST_F(AppCoreTest, ATakeAtItsLengthCapEndsByItself) {
  captureOptions.maxTakeSeconds = 0.5;
  launch();
  press();
  main->runUntilIdle();
  auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), 16000);
  buffer->setFrameLength(16000);
  microphone->push(*buffer);
  main->runUntilIdle();
  EXPECT_FALSE(core->dictation().isRecording());
  EXPECT_EQ(speech->engine->takes, (std::vector<std::size_t>{8000}));
  release();
  main->runUntilIdle();
  EXPECT_EQ(speech->engine->takes.size(), 1u);
}

} // namespace
} // namespace murmurquill

namespace murmurquill {
namespace {

// A hand-over of the clipboard that ends when the test says.
class HeldHandover final : public platform::ClipboardHandover {
public:
  // The completion is stored, not called, so the test decides when and how the hand-over ends.
  void handOver(Done done) override {
    ++calls;
    pending = std::move(done);
  }
  int calls = 0;
  Done pending;
};

// One row per hand-over outcome and the log lines Quit writes for it; notOwned writes none.
struct QuitCase {
  const char *name;
  platform::ClipboardHandover::Outcome outcome;
  std::vector<std::string> lines;
};

class QuitHandoverTable : public AppCoreTest, public ::testing::WithParamInterface<QuitCase> {};

// After a paste the app serves the user's clipboard: Quit hands it to the clipboard manager
// first and ends the run loop only once that is over, however it ended.
TEST_P(QuitHandoverTable, QuitEndsTheRunLoopOnceTheClipboardWasHandedOver) {
  // The run loop must stay alive through runUntilIdle and end only when the stored completion is
  // called.
  const auto handover = std::make_shared<HeldHandover>();
  clipboardHandover = handover;
  launch();
  const std::size_t before = log.lines().size();
  core->quit();
  EXPECT_EQ(handover->calls, 1);
  main->runUntilIdle();
  EXPECT_FALSE(runLoop->isTerminated()) << "ended before the manager had the clipboard";
  ASSERT_TRUE(handover->pending);
  handover->pending(GetParam().outcome);
  EXPECT_TRUE(runLoop->isTerminated());
  EXPECT_EQ(linesSince(before), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, QuitHandoverTable,
    ::testing::Values(
        QuitCase{"Saved",
                 platform::ClipboardHandover::Outcome::saved,
                 {"[AppCore] Clipboard handed to the clipboard manager"}},
        QuitCase{"TimedOut",
                 platform::ClipboardHandover::Outcome::timedOut,
                 {"[AppCore] The clipboard manager did not answer in time"}},
        QuitCase{
            "NoManager",
            platform::ClipboardHandover::Outcome::noManager,
            {"[AppCore] No clipboard manager runs \xE2\x80\x94 the clipboard ends with the app"}},
        QuitCase{"NotOwned", platform::ClipboardHandover::Outcome::notOwned, {}}),
    mqtest::ByName{});

// A second Quit (the session's SIGTERM after the menu's Quit) does not wait again.
TEST_F(AppCoreTest, ASecondQuitDuringTheHandOverEndsAtOnce) {
  // The second Quit ends the run loop without calling handOver again or waiting for the pending
  // one.
  const auto handover = std::make_shared<HeldHandover>();
  clipboardHandover = handover;
  launch();
  core->quit();
  core->quit();
  EXPECT_TRUE(runLoop->isTerminated());
  EXPECT_EQ(handover->calls, 1);
}

// Sizes use decimal units with rounding: 999999 rounds up to "1 MB", 2345000000 gives "2.35 GB",
// and a single byte is singular.
TEST(ByteCountTextTest, FileSizeStyle) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},  {1000, "1 KB"},
      {12345, "12 KB"},        {999999, "1 MB"},       {1500000, "1.5 MB"}, {100000000, "100 MB"},
      {2345000000, "2.35 GB"}, {1000000000000, "1 TB"}};
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(byteCountText(bytes), text) << bytes;
  }
}

} // namespace
} // namespace murmurquill
