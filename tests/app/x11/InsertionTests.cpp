// Dictation into real programs on a private X server under a window manager: the text arrives
// once at the caret, and the user's clipboard is back afterwards.
#include "tests/app/x11/InsertionFixture.hpp"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using namespace insertion;

// xterm has no clipboard chord: the dictation reaches the program in it through PRIMARY and
// Shift+Insert, byte for byte.
TEST_F(InsertionTest, AnXtermReaderReceivesTheTextOnce) {
  if (!installed("/usr/bin/xterm")) {
    GTEST_SKIP() << "needs xterm";
  }
  const auto output = folder.path() / "typed";
  const auto ready = folder.path() / "ready";
  start("xterm -e /bin/sh -c 'stty raw -echo; : > " + ready.string() + "; exec cat > " +
        output.string() + "'");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  waitForFocus("xterm");
  const std::string text = "Dictated into a terminal, caf\xC3\xA9 and all.";
  dictate(text, [&] { return readFile(output).size() >= text.size(); });
  EXPECT_EQ(readFile(output), text);
  expectTheUsersClipboardBack();
}

// xedit (Xaw) has no paste key: the dictation is typed, a long one whole and in order.
TEST_F(InsertionTest, XeditReceivesALongDictationWholeAtTheCaret) {
  if (!installed("/usr/bin/xedit")) {
    GTEST_SKIP() << "needs xedit";
  }
  const auto file = folder.path() / "notes.txt";
  std::ofstream(file) << "tail\n";
  start("xedit " + file.string());
  waitForFocus("xedit");
  std::string text;
  for (int i = 0; text.size() < 1300; ++i) {
    text += "word" + std::to_string(i) + (i % 9 == 8 ? ", " : " ");
  }
  text.resize(1300);
  injector->inject(text);
  main->advance(TextInjector::kRestoreDelay);
  // Control+X Control+S saves in xedit; the saved file shows what the widget holds.
  pressControl(7);
  pressControl(1);
  ASSERT_TRUE(eventually([&] { return readFile(file).size() >= text.size() + 5; }));
  EXPECT_EQ(readFile(file), text + "tail\n");
  expectTheUsersClipboardBack();
}

// A GTK 3 entry pastes the clipboard with Control+V, at the caret.
TEST_F(InsertionTest, AGtkEntryReceivesTheTextOnceAtTheCaret) {
  if (!installed("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                  "from gi.repository import Gtk\" 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs python3-gi with GTK 3";
  }
  const auto output = folder.path() / "entry";
  const std::string script = std::string(MQ_SOURCE_DIR) + "/tests/app/x11/programs/gtk_entry.py";
  program = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
    return std::vector<std::string>{"/usr/bin/env",
                                    "-C",
                                    folder.path().string(),
                                    "DISPLAY=" + options.displayName,
                                    "NO_AT_BRIDGE=1",
                                    "/usr/bin/python3",
                                    script,
                                    output.string(),
                                    fd};
  });
  ASSERT_TRUE(program->line()) << "the GTK window did not get the focus";
  const std::string text = "dictated \xE2\x9C\x93 text";
  dictate(text, [&] { return readFile(output) == "[" + text + "]"; });
  EXPECT_EQ(readFile(output), "[" + text + "]");
  expectTheUsersClipboardBack();
}

// A terminal program and how to run a command in it.
struct Terminal {
  const char *program;
  const char *instance; // WM_CLASS instance of its windows
  // The command line running `inner`; gnome-terminal's server is started on the session bus.
  std::string (*command)(const std::string &inner, const std::string &bus);
};

std::string xfce4Terminal(const std::string &inner, const std::string &) {
  return "xfce4-terminal --disable-server -x /bin/sh -c '" + inner + "'";
}

// The bus starts the server with its own environment, which must name the display.
std::string gnomeTerminal(const std::string &inner, const std::string &bus) {
  const std::string onBus = "env DBUS_SESSION_BUS_ADDRESS=" + bus + " ";
  return "/bin/sh -c \"" + onBus + "dbus-update-activation-environment DISPLAY=\\$DISPLAY && " +
         "exec " + onBus + "gnome-terminal --wait -- /bin/sh -c '" + inner + "'\"";
}

class TerminalInsertionTest : public InsertionTest,
                              public ::testing::WithParamInterface<Terminal> {};

// VTE terminals paste with Control+Shift+V, and only once they have learnt what the new
// clipboard holds: the chord waits for that.
TEST_P(TerminalInsertionTest, AVteTerminalReceivesTheTextOnce) {
  const Terminal &terminal = GetParam();
  if (!installed(std::string("/usr/bin/") + terminal.program)) {
    GTEST_SKIP() << "needs " << terminal.program;
  }
  const auto bus = mqtest::SessionBus::address();
  if (!bus) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  const std::string text = "Dictated into a VTE terminal, caf\xC3\xA9 and all.";
  const auto output = folder.path() / "typed";
  const auto ready = folder.path() / "ready";
  start(terminal.command("stty raw -echo; : > " + ready.string() + "; exec head -c " +
                             std::to_string(text.size()) + " > " + output.string(),
                         *bus));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  waitForFocus(terminal.instance);
  dictate(text, [&] { return readFile(output).size() >= text.size(); });
  EXPECT_EQ(readFile(output), text);
  expectTheUsersClipboardBack();
}

INSTANTIATE_TEST_SUITE_P(
    Vte, TerminalInsertionTest,
    ::testing::Values(Terminal{"gnome-terminal", "gnome-terminal-server", gnomeTerminal},
                      Terminal{"xfce4-terminal", "xfce4-terminal", xfce4Terminal}),
    [](const auto &info) {
      return std::string(info.param.program) == "gnome-terminal" ? "GnomeTerminal"
                                                                 : "Xfce4Terminal";
    });

// GUI Emacs scrolls on Control+V; the dictation goes in at point, and the next key follows it.
TEST_F(InsertionTest, GuiEmacsReceivesTheTextOnceAtPoint) {
  if (!installed("/usr/bin/emacs")) {
    GTEST_SKIP() << "needs emacs (GUI)";
  }
  const auto output = folder.path() / "buffer";
  const auto ready = folder.path() / "ready";
  start("emacs -Q --eval \"(progn (switch-to-buffer \\\"dictation\\\") (insert \\\"[]\\\") "
        "(goto-char 2) (add-hook 'after-change-functions (lambda (&rest _) (write-region nil nil "
        "\\\"" +
        output.string() + "\\\" nil 'silent))) (write-region \\\"\\\" nil \\\"" + ready.string() +
        "\\\" nil 'silent))\"");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  waitForFocus("emacs");
  const std::string text = "dictated into Emacs, caf\xC3\xA9";
  dictate(text, [&] { return readFile(output) == "[" + text + "]"; });
  ASSERT_TRUE(poster->typeText("!"));
  EXPECT_TRUE(eventually([&] { return readFile(output) == "[" + text + "!]"; }))
      << readFile(output);
  expectTheUsersClipboardBack();
}

// gvim takes the key after Control+V literally in insert mode (an Escape went in as ^[); the
// dictation goes in at the caret and the user's next keys act as keys. Shift+Insert pastes with
// the system's settings of a Debian gvim. It keeps no swap file and no viminfo file: a test
// leaves nothing behind.
TEST_F(InsertionTest, GvimReceivesTheTextOnceAtTheCaretAndTheNextKeysAct) {
  if (!installed("/usr/bin/gvim")) {
    GTEST_SKIP() << "needs gvim";
  }
  const auto output = folder.path() / "buffer";
  const auto ready = folder.path() / "ready";
  start("gvim -f -n -i NONE -u /etc/vim/vimrc -U NONE -N -c \"call setline(1, '[]')\" -c \"call "
        "cursor(1, "
        "2)\" -c "
        "\"autocmd TextChangedI * call writefile([getline(1)], '" +
        output.string() + "')\" -c \"call writefile([], '" + ready.string() +
        "')\" -c startinsert");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  waitForFocus("gvim");
  const std::string text = "dictated into gvim, caf\xC3\xA9";
  dictate(text, [&] { return readFile(output) == "[" + text + "]\n"; });
  // Escape leaves insert mode; "a" appends after the text's last character.
  platform::Keystroke escape;
  escape.keyCode = 53;
  platform::Keystroke up = escape;
  up.keyDown = false;
  ASSERT_TRUE(poster->post(escape, platform::EventTapLocation::hidEventTap));
  ASSERT_TRUE(poster->post(up, platform::EventTapLocation::hidEventTap));
  ASSERT_TRUE(poster->typeText("a!"));
  EXPECT_TRUE(eventually([&] { return readFile(output) == "[" + text + "!]\n"; }))
      << readFile(output);
  expectTheUsersClipboardBack();
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"buffer", "ready"}));
}

// The refine chord is the app's alone, whatever lock keys are on: bash in an xterm would enter
// its reverse search on ^R.
TEST_F(InsertionTest, TheRefineChordDoesNotReachAFocusedXterm) {
  if (!installed("/usr/bin/xterm")) {
    GTEST_SKIP() << "needs xterm";
  }
  const auto output = folder.path() / "typed";
  const auto ready = folder.path() / "ready";
  start("xterm -e /bin/sh -c 'stty raw -echo; : > " + ready.string() + "; exec cat -v > " +
        output.string() + "'");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  waitForFocus("xterm");
  platform::X11EventTapService taps(main, platform::X11EventTapServiceOptions{options});
  int chords = 0;
  auto tap = taps.createTap(
      platform::EventTapOptions{.eventMask = platform::eventMaskBit(platform::EventType::keyDown)},
      [&](const platform::KeyEvent &event) {
        constexpr auto refine =
            platform::EventFlags::maskControl | platform::EventFlags::maskCommand;
        chords += event.keyCode == 15 && (event.flags & refine) == refine ? 1 : 0;
      });
  ASSERT_NE(tap, nullptr);
  tap->setEnabled(true);
  ASSERT_TRUE(
      tap->reserveChord(15, platform::EventFlags::maskControl | platform::EventFlags::maskCommand));
  const std::vector<std::vector<unsigned long>> locks = {
      {}, {XK_Caps_Lock}, {XK_Num_Lock}, {XK_Caps_Lock, XK_Num_Lock}};
  std::string expected;
  for (const auto &lock : locks) {
    for (const unsigned long key : lock) { // on
      fakeKey(key, true);
      fakeKey(key, false);
    }
    fakeKey(XK_Control_L, true);
    fakeKey(XK_Super_L, true);
    fakeKey(XK_r, true);
    fakeKey(XK_r, false);
    fakeKey(XK_Super_L, false);
    fakeKey(XK_Control_L, false);
    for (const unsigned long key : lock) { // off again
      fakeKey(key, true);
      fakeKey(key, false);
    }
    ASSERT_TRUE(poster->typeText("1"));
    expected += "1";
    ASSERT_TRUE(eventually([&] { return readFile(output).size() >= expected.size(); }));
  }
  EXPECT_EQ(readFile(output), expected);
  ASSERT_TRUE(eventually([&] {
    main->runUntilIdle();
    return chords == static_cast<int>(locks.size());
  }));
}

// The title of the window manager's active window.
std::string focusedTitle(platform::X11Connection &peer, platform::X11KeystrokePoster &) {
  platform::X11Connection::ErrorTrap trap(peer);
  const auto active = peer.readProperty(peer.rootWindow(), peer.atom("_NET_ACTIVE_WINDOW"),
                                        platform::X11PropertyRead{.type = 33}); // XA_WINDOW
  const auto windows = active ? active->items32() : std::vector<std::uint32_t>{};
  if (windows.empty()) {
    return "";
  }
  const auto title = peer.readProperty(windows.front(), peer.atom("_NET_WM_NAME"),
                                       platform::X11PropertyRead{.type = peer.atom("UTF8_STRING")});
  return title ? title->bytes : "";
}

// A Firefox profile that asks nothing at start, and a page whose text area has the focus and
// whose title shows the text area's text: the command that opens it.
std::string firefoxOnATextArea(const std::filesystem::path &folder) {
  const auto profile = folder / "profile";
  std::filesystem::create_directories(profile);
  std::ofstream(profile / "user.js")
      << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
         "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
         "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
         "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
         "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
         "user_pref(\"browser.tabs.warnOnClose\", false);\n";
  const auto page = folder / "page.html";
  std::ofstream(page) << "<title>loading</title><body onload=\"document.querySelector('textarea')"
                         ".focus(); document.title='ready'\"><textarea oninput=\"document.title="
                         "'['+this.value+']'\"></textarea></body>";
  return "firefox-esr --no-remote --new-instance --profile " + profile.string() + " file://" +
         page.string();
}

// Firefox activates its menu bar when Alt is pressed and released alone, and a paste chord then
// goes to the menus. Right Alt held for a take must not do that: the dictation reaches the page.
TEST_F(InsertionTest, ALoneRightAltTakeOpensNoMenuInFirefox) {
  if (!installed("/usr/bin/firefox-esr")) {
    GTEST_SKIP() << "needs firefox-esr";
  }
  start(firefoxOnATextArea(folder.path()));
  ASSERT_TRUE(eventually([&] { return focusedTitle(*peer, *poster).starts_with("ready"); }, 60s))
      << "the page did not load; the focus is on '" << focusedTitle(*peer, *poster) << "'";
  platform::X11EventTapService taps(main, platform::X11EventTapServiceOptions{options});
  bool held = false;
  auto tap =
      taps.createTap(platform::EventTapOptions{.eventMask = platform::eventMaskBit(
                                                   platform::EventType::flagsChanged)},
                     [&](const platform::KeyEvent &event) { held = held || event.keyCode == 61; });
  ASSERT_NE(tap, nullptr);
  tap->setEnabled(true);
  tap->setMaskedModifier(61);
  fakeKey(XK_Alt_R, true);
  // The tap has seen the press, and so masked it, before the key comes up.
  ASSERT_TRUE(eventually([&] {
    main->runUntilIdle();
    return held;
  }));
  fakeKey(XK_Alt_R, false);
  const std::string text = "dictated into a page";
  dictate(text, [&] { return focusedTitle(*peer, *poster).starts_with("[" + text + "]"); });
  EXPECT_TRUE(focusedTitle(*peer, *poster).starts_with("[" + text + "]"));
}

// The focused text as accessibility reads it; absent when nothing editable has the focus.
std::optional<std::u16string> focusedText(platform::Accessibility &accessibility) {
  platform::AccessibilityValue focused;
  if (accessibility.systemWideElement()->copyAttributeValue(
          platform::AccessibilityAttribute::focusedElement, focused) !=
      platform::AccessibilityError::success) {
    return std::nullopt;
  }
  platform::AccessibilityValue text;
  std::get<std::shared_ptr<platform::AccessibilityElement>>(focused)->copyAttributeValue(
      platform::AccessibilityAttribute::value, text);
  const auto *value = std::get_if<std::u16string>(&text);
  return value ? *value : u"";
}

// Firefox pastes at its caret even over a selection made through accessibility elsewhere: Apply
// with the caret moved away from the dictation still replaces the dictation where it was pasted.
TEST_F(InsertionTest, ApplyInAFirefoxTextAreaReplacesTheDictationWhereItWasPasted) {
  if (!installed("/usr/bin/firefox-esr")) {
    GTEST_SKIP() << "needs firefox-esr";
  }
  const auto bus = mqtest::SessionBus::address();
  if (!bus) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  const OnSessionBus onBus(*bus);
  const auto accessibility = std::make_shared<platform::AtspiAccessibility>();
  if (!accessibility->isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  start("env GNOME_ACCESSIBILITY=1 " + firefoxOnATextArea(folder.path()));
  ASSERT_TRUE(eventually([&] { return focusedTitle(*peer, *poster).starts_with("ready"); }, 60s))
      << "the page did not load; the focus is on '" << focusedTitle(*peer, *poster) << "'";
  injector = TextInjector::make(poster, pasteboard, accessibility, main, log.sink());
  ASSERT_TRUE(poster->typeText("note: "));
  ASSERT_TRUE(eventually([&] { return focusedText(*accessibility) == u"note: "; }))
      << "accessibility does not read the text area";
  dictate("dictated words", [&] { return focusedText(*accessibility) == u"note: dictated words"; });
  fakeKey(XK_Home, true);
  fakeKey(XK_Home, false);
  EXPECT_EQ(replace("dictated words", "Dictated words."), TextInjector::ReplaceResult::replaced);
  EXPECT_EQ(focusedText(*accessibility), u"note: Dictated words.");
}

// Apply replaces through accessibility only in editable text: a terminal's screen or a read-only
// view is text too, but selecting there only highlights, and the paste lands elsewhere.
TEST_F(InsertionTest, TheAccessibilityRoadTakesOnlyEditableText) {
  if (!hasGtk3ForPython()) {
    GTEST_SKIP() << "needs python3-gi with GTK 3";
  }
  const auto bus = mqtest::SessionBus::address();
  if (!bus) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  const OnSessionBus onBus(*bus);
  platform::AtspiAccessibility accessibility;
  if (!accessibility.isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  const std::string script = std::string(MQ_SOURCE_DIR) + "/tests/app/x11/programs/gtk_text.py";
  program = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
    return std::vector<std::string>{"/usr/bin/env",
                                    "-C",
                                    folder.path().string(),
                                    "DISPLAY=" + options.displayName,
                                    "DBUS_SESSION_BUS_ADDRESS=" + *bus,
                                    "/usr/bin/python3",
                                    script,
                                    fd};
  });
  ASSERT_TRUE(program->line()) << "the GTK window did not get the focus";
  ASSERT_TRUE(eventually([&] { return focusedText(accessibility) == u"editable words"; }));
  // A change of the entry moves the focus to the read-only view.
  ASSERT_TRUE(poster->typeText("!"));
  EXPECT_TRUE(eventually([&] { return !focusedText(accessibility); }));
}

// A GTK 3 program the route table does not know (so it pastes with Shift+Insert, the text
// offered as PRIMARY too), with a GtkEntry or a GtkTextView as its one editable widget.
class UnknownGtkEditorTest : public InsertionTest,
                             public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    InsertionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (!hasGtk3ForPython()) {
      GTEST_SKIP() << "needs python3-gi with GTK 3";
    }
  }

  // Starts the editor, on the accessibility bus of `bus` when given; `mode` is passed on.
  void startEditor(const std::optional<std::string> &bus, const std::string &mode = "") {
    const std::string script = std::string(MQ_SOURCE_DIR) + "/tests/app/x11/programs/gtk_editor.py";
    program = std::make_unique<mqtest::AnnouncingProcess>([&](const std::string &fd) {
      std::vector<std::string> command{"/usr/bin/env",
                                       "-C",
                                       folder.path().string(),
                                       "DISPLAY=" + options.displayName,
                                       bus ? "DBUS_SESSION_BUS_ADDRESS=" + *bus : "NO_AT_BRIDGE=1",
                                       "/usr/bin/python3",
                                       script,
                                       output.string(),
                                       fd,
                                       GetParam()};
      if (!mode.empty()) {
        command.push_back(mode);
      }
      return command;
    });
    ASSERT_TRUE(program->line()) << "the GTK window did not get the focus";
  }

  std::filesystem::path output = folder.path() / "editor";
};

// Apply selects the dictation through accessibility and pastes over it with Shift+Insert. GTK
// drops its selection when another client takes PRIMARY: the paste must go into the selection,
// or the dictation stays and the replacement lands after it.
TEST_P(UnknownGtkEditorTest, ApplyReplacesTheDictationOnce) {
  const auto bus = mqtest::SessionBus::address();
  if (!bus) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  const OnSessionBus onBus(*bus);
  const auto accessibility = std::make_shared<platform::AtspiAccessibility>();
  if (!accessibility->isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  startEditor(*bus);
  injector = TextInjector::make(poster, pasteboard, accessibility, main, log.sink());
  const std::string dictated = "dictated words";
  dictate(dictated, [&] { return readFile(output) == "[" + dictated + "]"; });
  ASSERT_TRUE(eventually([&] { return focusedText(*accessibility) == u"[dictated words]"; }))
      << "accessibility reads "
      << (focusedText(*accessibility) ? deduve::toUtf8(*focusedText(*accessibility)) : "nothing");
  const std::string refined = "Dictated words, refined.";
  EXPECT_EQ(replace(dictated, refined), TextInjector::ReplaceResult::replaced);
  EXPECT_EQ(readFile(output), "[" + refined + "]");
  main->advance(TextInjector::kRestoreDelay);
  platform::X11Pasteboard reader(platform::X11PasteboardOptions{
      .connection = options, .replyTimeout = 10s, .contentsTimeout = 10s});
  EXPECT_EQ(reader.string(), kUsersWords);
  // Selecting the dictation gave PRIMARY to the editor: the user's selection is back all the same.
  const platform::PasteboardContents primary = reader.primaryContents();
  EXPECT_EQ(primary.empty() ? "" : primary.front().data, kUsersSelection) << "PRIMARY";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TextInjector] Replaced via AX selection"}));
}

// The user corrected the dictation's last word after the paste: Apply finds the dictation no
// longer where it was pasted and refuses; nothing is undone, nothing doubled.
TEST_P(UnknownGtkEditorTest, ApplyAfterTheUserEditedTheDictationChangesNothing) {
  const auto bus = mqtest::SessionBus::address();
  if (!bus) {
    GTEST_SKIP() << "needs the dbus-daemon program for a private session bus";
  }
  const OnSessionBus onBus(*bus);
  const auto accessibility = std::make_shared<platform::AtspiAccessibility>();
  if (!accessibility->isProcessTrusted()) {
    GTEST_SKIP() << "the accessibility bus could not be started on the private session bus";
  }
  startEditor(*bus);
  // Taken for a program known to undo: undo and paste again would take "tea" back and put the
  // new text beside the rest of the dictation.
  auto routes = platform::standardPasteRoutes();
  routes.push_back({"gtk_editor.py", platform::PasteKey::shiftInsert, true});
  poster = std::make_shared<platform::X11KeystrokePoster>(platform::X11KeystrokePosterOptions{
      .connection = options, .pasteRoutes = routes, .pasteboard = pasteboard});
  ASSERT_TRUE(poster->focusedApplicationUndoes());
  injector = TextInjector::make(poster, pasteboard, accessibility, main, log.sink());
  dictate("black coffee", [&] { return readFile(output) == "[black coffee]"; });
  for (int i = 0; i < 4; ++i) {
    fakeKey(XK_BackSpace, true);
    fakeKey(XK_BackSpace, false);
  }
  ASSERT_TRUE(poster->typeText("tea"));
  ASSERT_TRUE(eventually([&] { return focusedText(*accessibility) == u"[black cotea]"; }));
  EXPECT_EQ(replace("black coffee", "Black coffee."), TextInjector::ReplaceResult::textChanged);
  main->advance(1s);
  EXPECT_EQ(readFile(output), "[black cotea]");
}

// Some editors (l3afpad) take CLIPBOARD themselves right after a paste. Their clipboard stays;
// PRIMARY, which the paste only borrowed and nobody else touched, comes back all the same.
TEST_P(UnknownGtkEditorTest, AnEditorTakingTheClipboardAfterThePasteKeepsItAndPrimaryComesBack) {
  startEditor(std::nullopt, "takes-clipboard");
  const std::int64_t before = pasteboard->changeCount();
  holdTheUsersSelections();
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() >= before + 2; }));
  const std::string text = "dictated \xE2\x9C\x93 text";
  ASSERT_EQ(injector->inject(text), TextInjector::InjectResult::injected);
  const std::int64_t pasted = pasteboard->changeCount();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(output.string() + ".clipboard"); }))
      << "the editor did not take the clipboard; it holds '" << readFile(output) << "'";
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() > pasted; }));
  main->advance(TextInjector::kRestoreDelay);
  EXPECT_EQ(readFile(output), "[" + text + "]");
  platform::X11Pasteboard reader(platform::X11PasteboardOptions{
      .connection = options, .replyTimeout = 10s, .contentsTimeout = 10s});
  EXPECT_EQ(reader.string(), "words the editor copied");
  const platform::PasteboardContents primary = reader.primaryContents();
  EXPECT_EQ(primary.empty() ? "" : primary.front().data, kUsersSelection) << "PRIMARY";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[TextInjector] Pasteboard changed during paste \xE2\x80\x94 "
                                      "leaving as-is"}));
}

INSTANTIATE_TEST_SUITE_P(Widgets, UnknownGtkEditorTest, ::testing::Values("entry", "view"),
                         [](const auto &info) {
                           return std::string(info.param) == "entry" ? "Entry" : "TextView";
                         });

} // namespace
} // namespace murmurquill
