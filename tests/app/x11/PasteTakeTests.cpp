// A program that asks for the pasted text late, or never: the user's clipboard comes back only
// once the text was taken, and a text nobody took stays on the clipboard until pasted by hand.
#include "tests/app/x11/InsertionFixture.hpp"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using namespace insertion;

// A program with the keyboard focus that pastes when told to, as a program on a loaded machine
// gets round to it: it asks the clipboard's owner for the text, as any program pasting does.
class SlowPaster {
public:
  explicit SlowPaster(const platform::X11ConnectionOptions &options)
      : connection_(platform::X11Connection::open(options)) {
    Display *display = connection_->display();
    window_ = XCreateSimpleWindow(display, connection_->rootWindow(), 0, 0, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char *>("slowpaster"), const_cast<char *>("SlowPaster")};
    XSetClassHint(display, window_, &hint);
    XMapWindow(display, window_);
    XSync(display, False);
  }
  ~SlowPaster() {
    XDestroyWindow(connection_->display(), window_);
    XSync(connection_->display(), False);
  }
  SlowPaster(const SlowPaster &) = delete;
  SlowPaster &operator=(const SlowPaster &) = delete;

  // Asks for the focus (refused until the window is mapped).
  void focus() {
    platform::X11Connection::ErrorTrap trap(*connection_);
    XSetInputFocus(connection_->display(), window_, RevertToParent, CurrentTime);
    XSync(connection_->display(), False);
    trap.finish();
  }

  // The clipboard's text as its owner answers (empty when refused); bounded.
  std::string paste() {
    Display *display = connection_->display();
    const auto property = connection_->atom("_SLOW_PASTE");
    XConvertSelection(display, connection_->atom("CLIPBOARD"), connection_->atom("UTF8_STRING"),
                      property, window_, CurrentTime);
    XEvent event;
    const bool answered = connection_->waitForEvent(
        [&](const XEvent &e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_;
        },
        event, std::chrono::steady_clock::now() + 10s);
    if (!answered || event.xselection.property == None) {
      return {};
    }
    const auto value = connection_->readProperty(window_, property, {});
    return value ? value->bytes : std::string();
  }

private:
  std::shared_ptr<platform::X11Connection> connection_;
  Window window_ = None;
};

class PasteTakeTest : public InsertionTest {
protected:
  void SetUp() override {
    InsertionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    paster = std::make_unique<SlowPaster>(options);
    ASSERT_TRUE(eventually([&] {
      paster->focus();
      return poster->focusedWindowClass().first == "slowpaster";
    }));
    const std::int64_t before = pasteboard->changeCount();
    holdTheUsersSelections();
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() >= before + 2; }));
    ASSERT_EQ(injector->inject(kText, [this](bool taken) { reports.push_back(taken); }),
              TextInjector::InjectResult::injected);
  }

  static constexpr const char *kText = "dictated on a busy machine";
  std::unique_ptr<SlowPaster> paster;
  std::vector<bool> reports;
};

TEST_F(PasteTakeTest, AProgramThatPastesLateGetsTheTextAndTheUsersClipboardComesBackAfter) {
  main->advance(TextInjector::kRestoreDelay);
  main->advance(TextInjector::kTakeLimit / 2);
  EXPECT_EQ(paster->paste(), kText);
  main->advance(TextInjector::kTakePoll);
  EXPECT_EQ(reports, std::vector<bool>{true});
  expectTheUsersClipboardBack();
}

TEST_F(PasteTakeTest, ATextNobodyTookStaysOnTheClipboardUntilPastedByHand) {
  main->advance(TextInjector::kTakeLimit);
  main->advance(TextInjector::kTakePoll);
  EXPECT_EQ(reports, std::vector<bool>{false});
  {
    // The user pastes it by hand, here into another program; their selection is back already.
    platform::X11Pasteboard elsewhere(platform::X11PasteboardOptions{
        .connection = options, .replyTimeout = 10s, .contentsTimeout = 10s});
    EXPECT_EQ(elsewhere.string(), kText);
    const platform::PasteboardContents primary = elsewhere.primaryContents();
    EXPECT_EQ(primary.empty() ? "" : primary.front().data, kUsersSelection) << "PRIMARY";
  }
  main->advance(TextInjector::kUntakenPoll);
  expectTheUsersClipboardBack();
  EXPECT_EQ(reports, std::vector<bool>{false});
}

} // namespace
} // namespace murmurquill
