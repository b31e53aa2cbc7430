// Takes dictated one after the other, the next key press soon after the release: each take
// reaches the program at the cursor once, in the order spoken, or stays on the clipboard and is
// said; none goes out while the push-to-talk key is down.
#include "tests/app/controller/AppCoreFixture.hpp"

namespace murmurquill::testing {
namespace {

// Work posted to it runs on the main executor `delay` later: a transcription that takes that
// long, on the test's virtual clock.
class LaterExecutor final : public platform::Executor {
public:
  LaterExecutor(std::shared_ptr<platform::ManualExecutor> main, Clock::duration delay)
      : main_(std::move(main)), delay_(delay) {}
  void post(Work work) override { main_->after(delay_, std::move(work)); }
  platform::TimerHandle after(Clock::duration delay, Work work) override {
    return main_->after(delay + delay_, std::move(work));
  }
  Clock::time_point now() const override { return main_->now(); }
  bool isCurrent() const override { return true; }

private:
  std::shared_ptr<platform::ManualExecutor> main_;
  Clock::duration delay_;
};

// The program with the keyboard focus, pasting as a GTK program does: the paste chord's key-down
// makes it read the clipboard, unless the push-to-talk key (Right Alt) was down when the chord
// came, which makes it Control+Alt+V, a key it ignores. A program on a busy machine gets round
// to the key `delay` later; one that does not paste ignores every key.
struct GtkLikeTarget {
  std::string document;
  std::chrono::milliseconds delay{0};
  bool pastes = true;
  int ignored = 0; // chords that came with the key down
};

class PasteQueueTest : public AppCoreTest {
protected:
  // Each take's text names its length: take i (from 0) is 10000 + 1000 i frames long.
  static std::string textOf(std::size_t frames) {
    static const std::vector<std::string> words{"Zero.", "One.", "Two.", "Three.", "Four."};
    const std::size_t index = (frames - 10000) / 1000;
    return index < words.size() ? words[index] : "Take" + std::to_string(index) + ".";
  }
  static std::string textsOf(std::size_t first, std::size_t count) {
    std::string texts;
    for (std::size_t i = first; i < first + count; ++i) {
      texts += textOf(10000 + 1000 * i);
    }
    return texts;
  }

  // Launches with transcriptions that take `transcription`.
  void launchWith(std::chrono::milliseconds transcription) {
    // The stand-in microphone gives each take's audio at once and then nothing.
    captureOptions.silenceLimitSeconds = 0;
    engineWorker = std::make_shared<LaterExecutor>(main, transcription);
    pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "before"}});
    pasteboard->tellTakes();
    poster->setObserver([this](const platform::InMemoryKeystrokePoster::Post &post) {
      if (post.keystroke.keyCode != TextInjector::kKeyCodeV || !post.keystroke.keyDown) {
        return;
      }
      if (keyDown || !target.pastes) {
        ++target.ignored;
        return;
      }
      main->after(target.delay, [this] {
        target.document += pasteboard->string().value_or("");
        pasteboard->take();
      });
    });
    launch();
    main->advance(transcription);
    ASSERT_TRUE(core->modelLoad().isModelReady());
    speech->engine->textForTake = textOf;
  }

  void hold() {
    keyDown = true;
    press();
    main->runUntilIdle();
  }
  void letGo() {
    keyDown = false;
    release();
    main->runUntilIdle();
  }
  // Take `index`: the key held for `held` while it speaks, then released.
  void speak(std::size_t index, std::chrono::milliseconds held) {
    hold();
    const auto frames = static_cast<std::uint32_t>(10000 + 1000 * index);
    auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), frames);
    std::fill_n(buffer->floatChannelData(0), frames, 0.1f);
    buffer->setFrameLength(frames);
    microphone->push(*buffer);
    main->advance(held);
    letGo();
  }

  std::size_t pasteChords() const {
    return static_cast<std::size_t>(
        std::count_if(poster->posts().begin(), poster->posts().end(), [](const auto &post) {
          return post.keystroke.keyCode == TextInjector::kKeyCodeV && post.keystroke.keyDown;
        }));
  }
  std::size_t linesStartingWith(const std::string &start) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string &line) { return line.rfind(start, 0) == 0; }));
  }

  GtkLikeTarget target;
  bool keyDown = false;
};

TEST_F(PasteQueueTest, ATakeReadyWhileTheKeyIsHeldForTheNextGoesOutOnItsRelease) {
  launchWith(300ms);
  speak(0, 1s);
  main->advance(50ms);
  hold(); // the next take, before the first one's text is back
  main->advance(2s);
  EXPECT_EQ(pasteChords(), 0u) << "no paste while the key is down";
  EXPECT_EQ(target.document, "");
  letGo();
  EXPECT_EQ(pasteChords(), 1u) << "out on the release";
  main->advance(5s);
  EXPECT_EQ(target.document, "Zero.");
  EXPECT_EQ(target.ignored, 0);
  EXPECT_EQ(pasteboard->string(), "before");
  EXPECT_EQ(linesStartingWith("[TextInjector] Pasted"), 1u);
}

// A key watcher stopped while the key was down never says the key came up: the take waits no
// longer than one look at the keys.
TEST_F(PasteQueueTest, ATakeHeldForAKeyNobodyReportsUpGoesOutAtTheNextLook) {
  launchWith(300ms);
  speak(0, 1s);
  main->advance(50ms);
  hold();
  main->advance(1s);
  ASSERT_EQ(pasteChords(), 0u);
  core->hotkey().stop();
  keyDown = false;
  main->advance(PasteQueue::kHoldPoll);
  EXPECT_EQ(pasteChords(), 1u);
  main->advance(5s);
  EXPECT_EQ(target.document, "Zero.");
}

// The user's rhythm and the program's speed: each take arrives once, in order, and the user's
// clipboard comes back at the end.
struct RhythmCase {
  const char *name;
  std::chrono::milliseconds held;          // each take's key held
  std::chrono::milliseconds gap;           // from a release to the next press
  std::chrono::milliseconds transcription; // from the release to the text
  std::chrono::milliseconds targetDelay;   // from the paste chord to the program's read
};

class RhythmTable : public PasteQueueTest, public ::testing::WithParamInterface<RhythmCase> {};

TEST_P(RhythmTable, EveryTakeArrivesOnceInOrder) {
  const RhythmCase &c = GetParam();
  target.delay = c.targetDelay;
  launchWith(c.transcription);
  constexpr std::size_t kTakes = 20;
  for (std::size_t i = 0; i < kTakes; ++i) {
    speak(i, c.held);
    main->advance(c.gap);
  }
  main->advance(60s);
  EXPECT_EQ(target.document, textsOf(0, kTakes));
  EXPECT_EQ(target.ignored, 0) << "a paste went out while the key was down";
  EXPECT_EQ(pasteboard->string(), "before");
  EXPECT_EQ(linesStartingWith("[TextInjector] Nobody took"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rhythms, RhythmTable,
    ::testing::Values(RhythmCase{"NextPressAtFiftyMilliseconds", 800ms, 50ms, 300ms, 0ms},
                      RhythmCase{"NextPressAtHalfASecond", 800ms, 500ms, 700ms, 0ms},
                      RhythmCase{"QuickTranscriptionBusyProgram", 400ms, 50ms, 20ms, 300ms},
                      RhythmCase{"ProgramSlowerThanTheUser", 300ms, 100ms, 50ms, 1500ms},
                      RhythmCase{"ProgramAlmostAtTheLimit", 500ms, 500ms, 400ms, 1900ms}),
    [](const auto &info) { return std::string(info.param.name); });

// A take the program did not take, found so while the user already speaks the next one (no
// notice then): the next paste, which has to use the clipboard, takes it along in front.
struct UntakenCase {
  const char *name;
  bool nextTaken; // the program takes the next paste
};

class UntakenTable : public PasteQueueTest, public ::testing::WithParamInterface<UntakenCase> {};

TEST_P(UntakenTable, IsPastedInOrderWithTheNextOrStaysOnTheClipboardAndIsSaid) {
  const UntakenCase &c = GetParam();
  launchWith(100ms);
  target.pastes = false;
  speak(0, 500ms);
  main->advance(1s);
  hold(); // the first take is found not taken while this key is down
  main->advance(2s);
  ASSERT_EQ(linesStartingWith("[TextInjector] Nobody took"), 1u);
  EXPECT_NE(hud->mode(), HUDMode::notPasted()) << "the recording is shown meanwhile";
  EXPECT_EQ(pasteboard->string(), "Zero.");
  target.pastes = c.nextTaken;
  auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), 11000);
  std::fill_n(buffer->floatChannelData(0), 11000, 0.1f);
  buffer->setFrameLength(11000);
  microphone->push(*buffer);
  letGo();
  main->advance(3s);
  if (c.nextTaken) {
    EXPECT_EQ(target.document, "Zero.One.");
    EXPECT_EQ(pasteboard->string(), "before");
    EXPECT_EQ(log.lines().back(), "[TextInjector] Pasted 9 chars");
    EXPECT_EQ(core->refine().lastInjectedText(), "Zero.One.");
  } else {
    EXPECT_EQ(target.document, "");
    EXPECT_EQ(pasteboard->string(), "Zero.One.");
    EXPECT_EQ(hud->mode(), HUDMode::notPasted());
  }
  // The user pastes by hand what they were told of: their own clipboard comes back after.
  pasteboard->take();
  main->advance(1s);
  EXPECT_EQ(pasteboard->string(), "before");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UntakenTable,
                         ::testing::Values(UntakenCase{"NextTaken", true},
                                           UntakenCase{"NextNotTaken", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The take under way when a paste was found not taken gives nothing to paste (no audio, or no
// words): the notice it held back shows once it is over, the text still on the clipboard.
class NothingNextTable : public PasteQueueTest,
                         public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(NothingNextTable, TheUntakenTakeIsSaidWhenTheNextEnds) {
  launchWith(100ms);
  speech->engine->textForTake = [](std::size_t frames) {
    return frames < 10000 ? std::string() : textOf(frames);
  };
  target.pastes = false;
  speak(0, 500ms);
  main->advance(1s);
  hold();
  if (const std::uint32_t frames = GetParam(); frames > 0) {
    auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1), frames);
    buffer->setFrameLength(frames);
    microphone->push(*buffer);
  }
  main->advance(2s);
  ASSERT_EQ(linesStartingWith("[TextInjector] Nobody took"), 1u);
  EXPECT_NE(hud->mode(), HUDMode::notPasted()) << "the recording is shown meanwhile";
  letGo();
  main->advance(1s);
  EXPECT_EQ(hud->mode(), HUDMode::notPasted());
  EXPECT_EQ(pasteboard->string(), "Zero.");
  main->advance(6s);
  EXPECT_EQ(hud->mode(), HUDMode::hidden());
}

INSTANTIATE_TEST_SUITE_P(Takes, NothingNextTable, ::testing::Values(0u, 5000u),
                         [](const auto &info) {
                           return std::string(info.param == 0 ? "NoAudio" : "NoWords");
                         });

// A take nobody took that the user then pasted by hand, or copied over, is not pasted again.
class DealtWithTable : public PasteQueueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DealtWithTable, AnUntakenTakeTheUserDealtWithIsNotCarriedAlong) {
  const bool copiedOver = GetParam();
  launchWith(100ms);
  target.pastes = false;
  speak(0, 500ms);
  main->advance(3s);
  ASSERT_EQ(pasteboard->string(), "Zero.");
  if (copiedOver) {
    pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "copied"}});
  } else {
    pasteboard->take();
  }
  target.pastes = true;
  speak(1, 500ms);
  main->advance(3s);
  EXPECT_EQ(target.document, "One.");
  EXPECT_EQ(pasteboard->string(), copiedOver ? "copied" : "before");
}

INSTANTIATE_TEST_SUITE_P(Ways, DealtWithTable, ::testing::Bool(), [](const auto &info) {
  return std::string(info.param ? "CopiedOver" : "PastedByHand");
});

// The server knows of a key before the key tap tells: the chord, about to be pressed with the
// key down, is held back, and the take goes out whole once the key is up, a take nobody took
// still in front of it.
TEST(PasteQueueRaceTest, ATakeHeldBackAtTheChordGoesOutWholeAfterTheRelease) {
  auto poster = std::make_shared<platform::InMemoryKeystrokePoster>();
  auto pasteboard = std::make_shared<platform::InMemoryPasteboard>();
  auto main = std::make_shared<platform::ManualExecutor>();
  LogRecorder log;
  pasteboard->externalWrite({{platform::Pasteboard::plainTextType, "before"}});
  pasteboard->tellTakes();
  auto injector = TextInjector::make(
      poster, pasteboard, std::make_shared<platform::InMemoryAccessibility>(), main, log.sink());
  // What the key tap has reported, and what the server says when asked before a paste.
  bool tapSaysDown = false;
  bool serverSaysDown = false;
  auto queue = PasteQueue::make(
      injector, [&] { return tapSaysDown || serverSaysDown; }, main);
  std::vector<std::string> chords; // what the clipboard held at each paste chord
  poster->setObserver([&](const platform::InMemoryKeystrokePoster::Post &post) {
    if (post.keystroke.keyDown && post.keystroke.keyCode == TextInjector::kKeyCodeV) {
      chords.push_back(pasteboard->string().value_or(""));
    }
  });
  std::vector<TextInjector::InjectResult> sent;
  std::vector<std::pair<std::string, bool>> taken;
  const auto push = [&](const std::string &text) {
    queue->push(
        text, [&](TextInjector::InjectResult result) { sent.push_back(result); },
        [&](const std::string &pasted, bool wasTaken) { taken.emplace_back(pasted, wasTaken); });
  };
  push("Zero.");
  main->advance(TextInjector::kTakeLimit + TextInjector::kTakePoll);
  ASSERT_EQ(taken, (std::vector<std::pair<std::string, bool>>{{"Zero.", false}}));

  poster->setUserHoldsModifiers(true); // pressed as the next take's paste begins
  push("One.");
  serverSaysDown = true;
  EXPECT_EQ(chords, std::vector<std::string>{"Zero."});
  EXPECT_EQ(queue->waiting(), 1u);
  EXPECT_EQ(sent.size(), 1u) << "a take held back is not said to have gone out";
  EXPECT_EQ(pasteboard->string(), "before");
  main->advance(1s);
  tapSaysDown = true;
  main->advance(1s);
  EXPECT_EQ(poster->attemptCount(), 3u) << "tried again while the key was down";
  EXPECT_EQ(queue->waiting(), 1u);
  tapSaysDown = false;
  serverSaysDown = false;
  poster->setUserHoldsModifiers(false);
  queue->keysReleased();
  EXPECT_EQ(chords, (std::vector<std::string>{"Zero.", "Zero.One."}));
  EXPECT_EQ(sent, (std::vector<TextInjector::InjectResult>{TextInjector::InjectResult::injected,
                                                           TextInjector::InjectResult::injected}));
  pasteboard->take();
  main->advance(TextInjector::kRestoreDelay);
  EXPECT_EQ(taken.back(), (std::pair<std::string, bool>{"Zero.One.", true}));
  EXPECT_EQ(pasteboard->string(), "before");
  EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace murmurquill::testing
