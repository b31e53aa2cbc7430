#include "platform/input/x11/X11Pasteboard.hpp"
#include "tests/app/lifetime/XSocketProxy.hpp"
#include "tests/support/AnnouncingProcess.hpp"
#include "tests/support/SessionBus.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/x11/TestClipboardManager.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/stat.h>
#include <systemd/sd-bus.h>

extern char **environ;

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the app may take to reach a state (a model load under the sanitizers), and to end
// once its X server is gone. The app ends within a few seconds (the table prints the slowest);
// the bound tells a hang from a sanitizer build's slow exit on a machine busy with other tests,
// which ran past 5 s.
constexpr auto kReachState = 120s;
constexpr auto kEndWithoutDisplay = 20s;
// How long a quit by signal may take (the shutdown in order, under the sanitizers).
constexpr auto kEndOnSignal = 30s;

// A private X server with a window manager, ended by the test when it wants the app to lose it.
class XServer {
public:
  XServer() {
    // A loaded machine now and then brings a private server or its window manager up too slowly
    // for the wait; that is not the app's doing, so a fresh pair is tried.
    for (int attempt = 0; attempt < 3 && !hasWindowManager(); ++attempt) {
      manager_.reset();
      server_.reset();
      display_.reset();
      start();
    }
  }
  const std::optional<std::string> &display() const { return display_; }
  bool hasWindowManager() const { return manager_ && manager_->line(); }
  // The server ends (SIGTERM, then SIGKILL), under whatever talks to it.
  void kill() { server_.reset(); }

private:
  void start() {
    server_ = std::make_unique<mqtest::AnnouncingProcess>([](const std::string &fd) {
      return std::vector<std::string>{"Xvfb", "-displayfd",  fd,          "-screen",
                                      "0",    "1280x800x24", "-nolisten", "tcp"};
    });
    if (!server_->line()) {
      return;
    }
    display_ = ":" + *server_->line();
    manager_ = std::make_unique<mqtest::AnnouncingProcess>([this](const std::string &fd) {
      const std::string script =
          "export DISPLAY=" + *display_ + "; command -v openbox >/dev/null || exit 1; " +
          "(stdbuf -oL xprop -root -spy | grep -m1 -q '_NET_SUPPORTING_WM_CHECK(WINDOW)' && "
          "echo ok >&" +
          fd + ") & exec openbox --sm-disable 2>/dev/null";
      return std::vector<std::string>{"sh", "-c", script};
    });
  }

  std::unique_ptr<mqtest::AnnouncingProcess> server_;
  std::unique_ptr<mqtest::AnnouncingProcess> manager_;
  std::optional<std::string> display_;
};

// The app as a program, its output in files.
class AppProcess {
public:
  // `name` names its output files in `home` ("app": app.stdout.txt, app.stderr.txt).
  AppProcess(const fs::path &home, const fs::path &modelFolder, const std::string &display,
             const std::string &name = "app", const std::vector<std::string> &options = {})
      : out_(home / (name + ".stdout.txt")), err_(home / (name + ".stderr.txt")) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      if (variable.rfind("DISPLAY=", 0) != 0 && variable.rfind("XDG_", 0) != 0 &&
          variable.rfind("HOME=", 0) != 0 && variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
          variable.rfind("LSAN_OPTIONS=", 0) != 0) {
        env.push_back(variable);
      }
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("CI_DISABLE_NETWORK_MONITOR=1");
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + MQ_LSAN_X11_SUPPRESSIONS);
    if (const auto bus = mqtest::SessionBus::address()) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
    }
    std::vector<char *> envp;
    for (std::string &variable : env) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = MQ_DESKTOP_APP_DRIVER;
    std::string flag = "--model-folder";
    std::string folder = modelFolder.string();
    std::vector<std::string> arguments = options;
    std::vector<char *> argv = {program.data(), flag.data(), folder.data()};
    for (std::string &option : arguments) {
      argv.push_back(option.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AppProcess() {
    if (pid_ != 0 && !status_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }
  std::string output() const { return mqtest::TempDir::read(out_); }
  std::string errors() const { return mqtest::TempDir::read(err_); }

  // Waits until standard output holds `text`; false when the app ended or time ran out first.
  bool waitForOutput(const std::string &text, Clock::duration limit) {
    return waitForAnyOutput({text}, limit) == text;
  }

  // Waits until standard output holds one of `texts`; the first found, empty when the app
  // ended or time ran out first.
  std::string waitForAnyOutput(const std::vector<std::string> &texts, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const auto found = [&]() -> std::string {
      const std::string now = output();
      for (const std::string &text : texts) {
        if (now.find(text) != std::string::npos) {
          return text;
        }
      }
      return {};
    };
    while (Clock::now() < deadline) {
      if (const std::string text = found(); !text.empty()) {
        return text;
      }
      if (exited(0ms)) {
        return found();
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // Polls for the app's end until `limit`; its wait status once it ended.
  std::optional<int> exited(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      }
      if (status_ || Clock::now() >= deadline) {
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// A hand on the keyboard of the app's display.
class Keyboard {
public:
  explicit Keyboard(const std::string &display) : display_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  bool open() const { return display_ != nullptr; }
  // The push-to-talk key (the default, rightOption: the right Alt key).
  void pushToTalk(bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Alt_R), down ? True : False,
                      CurrentTime);
    XSync(display_, False);
  }
  // Lets go of the display without a word to the server (it is gone, and Xlib would end the
  // process on the broken connection); kept reachable, as a lost display is never freed.
  void abandon() {
    static auto *abandoned = new std::vector<Display *>;
    abandoned->push_back(display_);
    display_ = nullptr;
  }

private:
  Display *display_;
};

enum class State { idle, keyHeld, transcribing };

// How the app loses its server: the server ends, or its end of the app's connections stops
// taking what the app writes (the app's next write fails, as to a server that closed it).
enum class Loss { serverEnds, writesRefused };

const char *nameOf(State state) {
  switch (state) {
  case State::idle:
    return "idle";
  case State::keyHeld:
    return "key held, HUD animating";
  case State::transcribing:
    return "transcribing";
  }
  return "";
}

struct Outcome {
  bool reached = false;
  std::optional<int> status; // wait status; absent: still running (a hang)
  double seconds = 0;
  std::string errors;
  bool transcriptionPending = false; // no text came back before the kill
};

class DesktopAppLifetimeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new mqtest::TempDir;
    const fs::path model = *folder_ / "model";
    platform::runner::writeTestModels(model, platform::runner::TestModelOptions{});
    for (const char *file : {"tokenizer.json", "tokenizer_config.json"}) {
      fs::copy_file(mqtest::fixturePath(std::string("tokenizers/speech-en/") + file), model / file);
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // A person who has been through the setup before: the key monitor starts at launch.
  static void writeSettings(const fs::path &home) {
    fs::create_directories(home / "config" / "Murmurquill");
    std::ofstream(home / "config" / "Murmurquill" / "settings.json")
        << R"({"onboardingComplete": true})";
  }

  static Outcome killServerWhile(State state, Loss loss = Loss::serverEnds) {
    mqtest::TempDir home;
    writeSettings(home.path());
    XServer server;
    Outcome outcome;
    if (!server.display() || !server.hasWindowManager()) {
      return outcome;
    }
    std::optional<mqtest::XSocketProxy> proxy;
    if (loss == Loss::writesRefused) {
      proxy.emplace(*server.display());
      if (!proxy->display()) {
        outcome.errors = "no free display number for the relay";
        return outcome;
      }
    }
    AppProcess app(home.path(), *folder_ / "model", proxy ? *proxy->display() : *server.display());
    Keyboard keyboard(*server.display());
    // Each step waits for what the app (or its microphone) says once it got there.
    const auto reach = [&](const std::string &line) {
      if (app.waitForOutput(line, kReachState)) {
        return true;
      }
      outcome.errors = "never saw \"" + line + "\"\n" + app.output() + app.errors();
      return false;
    };
    if (!app.started() || !keyboard.open() || !reach("[HotkeyMonitor] Started") ||
        !reach("[TranscriptionEngine] Model loaded")) {
      return outcome;
    }
    if (state != State::idle) {
      keyboard.pushToTalk(true);
      if (!reach("[AudioCapture] Recording started")) {
        return outcome;
      }
    }
    if (state == State::transcribing) {
      if (!reach("driver: take of 1 s")) {
        return outcome;
      }
      keyboard.pushToTalk(false);
      if (!reach("driver: take ended")) {
        return outcome;
      }
    }
    outcome.reached = true;
    const auto killed = Clock::now();
    if (proxy) {
      proxy->refuseWrites();
    } else {
      keyboard.abandon();
      server.kill();
    }
    outcome.status = app.exited(kEndWithoutDisplay);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - killed).count();
    outcome.errors = app.errors();
    outcome.transcriptionPending =
        app.output().find("[TranscriptionEngine] \xE2\x86\x92") == std::string::npos;
    return outcome;
  }

  static mqtest::TempDir *folder_;
};

mqtest::TempDir *DesktopAppLifetimeTest::folder_ = nullptr;

std::size_t occurrences(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

struct LossCase {
  const char *name;
  State state;
  int runs;
  Loss loss = Loss::serverEnds;
};

// Every file under `folder` but the programs' output: path, size and modification time.
std::map<std::string, std::string> filesUnder(const fs::path &folder) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (path.ends_with(".stdout.txt") || path.ends_with(".stderr.txt")) {
      continue;
    }
    struct stat status {};
    lstat(path.c_str(), &status);
    files[path] = std::to_string(status.st_size) + " bytes, modified " +
                  std::to_string(status.st_mtim.tv_sec) + "." +
                  std::to_string(status.st_mtim.tv_nsec);
  }
  return files;
}

// Clicks the entry labelled `label` in the status menu of the app with process id `pid`, as
// a panel does; false when the menu or the entry cannot be reached.
bool clickStatusMenuEntry(pid_t pid, const std::string &label) {
  const auto address = mqtest::SessionBus::address();
  sd_bus *bus = nullptr;
  if (!address || sd_bus_new(&bus) < 0) {
    return false;
  }
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  const auto call = [&](const char *method, const char *types, auto... arguments) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const int r = sd_bus_call_method(bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                     method, &error, &reply, types, arguments...);
    sd_bus_error_free(&error);
    return std::make_pair(r, reply);
  };
  bool clicked = false;
  if (sd_bus_set_address(bus, address->c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
      sd_bus_start(bus) >= 0) {
    // The menu reads its entries when the panel asks for its layout.
    sd_bus_message_unref(call("GetLayout", "iias", 0, -1, 0).second);
    for (int id = 1; id < 16 && !clicked; ++id) {
      auto [r, reply] = call("GetProperty", "is", id, "label");
      const char *text = nullptr;
      if (r >= 0 && sd_bus_message_read(reply, "v", "s", &text) >= 0 && text == label) {
        auto [sent, answer] = call("Event", "isvu", id, "clicked", "i", 0, 0u);
        sd_bus_message_unref(answer); // a reply kept alive would keep the bus alive with it
        clicked = sent >= 0;
      }
      sd_bus_message_unref(reply);
    }
  }
  sd_bus_flush_close_unref(bus);
  return clicked;
}

class ServerLossTest : public DesktopAppLifetimeTest,
                       public ::testing::WithParamInterface<LossCase> {};

// Losing the X server ends the app with the one line the README promises and status 1,
// whatever it was doing: no abort, no hang.
TEST_P(ServerLossTest, EndsTheAppWithOneLineAndStatusOne) {
  const State state = GetParam().state;
  const int runs = GetParam().runs;
  int pending = 0;
  int endedAsPromised = 0;
  double slowest = 0;
  for (int run = 0; run < runs; ++run) {
    const Outcome outcome = killServerWhile(state, GetParam().loss);
    if (!outcome.reached && run == 0 && outcome.errors.empty()) {
      GTEST_SKIP() << "needs Xvfb, openbox and xprop";
    }
    ASSERT_TRUE(outcome.reached) << nameOf(state) << " run " << run << ":\n" << outcome.errors;
    ASSERT_TRUE(outcome.status) << nameOf(state) << " run " << run << ": still running "
                                << outcome.seconds << " s after the server ended";
    EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 1)
        << nameOf(state) << " run " << run << ": wait status " << *outcome.status << "\n"
        << outcome.errors;
    EXPECT_EQ(occurrences(outcome.errors, "murmurquill: lost the connection to the X display"), 1u)
        << outcome.errors;
    EXPECT_EQ(occurrences(outcome.errors, "terminate called"), 0u) << outcome.errors;
    endedAsPromised += WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 1 &&
                       occurrences(outcome.errors, "murmurquill: lost the connection") == 1;
    pending += outcome.transcriptionPending ? 1 : 0;
    slowest = std::max(slowest, outcome.seconds);
  }
  std::cout << "[ kill table ] " << nameOf(state) << ": " << runs << " runs, " << endedAsPromised
            << " ended with status 1 and the one line; slowest end " << slowest << " s";
  if (state == State::transcribing) {
    std::cout << "; transcription still running at the kill in " << pending << " of " << runs;
  }
  std::cout << "\n";
}

// While a take is transcribing, every thread of the app meets the loss at once (the key
// monitor's event thread, the shutdown on the main thread, the engine's worker): a race there
// shows only now and then, so that state is killed many times, in rows of a few runs (a test
// process starts only a handful of private servers reliably).
INSTANTIATE_TEST_SUITE_P(
    EveryState, ServerLossTest,
    ::testing::Values(LossCase{"Idle", State::idle, 4}, LossCase{"KeyHeld", State::keyHeld, 4},
                      LossCase{"Transcribing", State::transcribing, 4},
                      LossCase{"TranscribingAgain", State::transcribing, 4},
                      LossCase{"TranscribingThird", State::transcribing, 4},
                      LossCase{"TranscribingFourth", State::transcribing, 4},
                      // The HUD draws all the time the key is held: its next request is a
                      // write to a closed connection.
                      LossCase{"KeyHeldWritesRefused", State::keyHeld, 4, Loss::writesRefused},
                      LossCase{"TranscribingWritesRefused", State::transcribing, 4,
                               Loss::writesRefused}),
    [](const auto &info) { return std::string(info.param.name); });

// Started a second time for the same user and display (autostart plus a start by hand), the
// app says so in one line and leaves: one instance listens, and the first one's files stay as
// they were. A killed instance's lock does not block the next start.
TEST_F(DesktopAppLifetimeTest, ASecondStartSaysSoAndLeavesTheFirstAlone) {
  mqtest::TempDir home;
  writeSettings(home.path());
  XServer server;
  if (!server.display() || !server.hasWindowManager()) {
    GTEST_SKIP() << "needs Xvfb, openbox and xprop";
  }
  AppProcess first(home.path(), *folder_ / "model", *server.display(), "first");
  ASSERT_TRUE(first.waitForOutput("[TranscriptionEngine] Model loaded", kReachState))
      << first.output() << first.errors();
  const auto before = filesUnder(home.path());

  // The same server by another of its names ("unix:N.0") is the same display.
  const std::string running = "Murmurquill is already running.";
  for (const std::string &display : {*server.display(), "unix" + *server.display() + ".0"}) {
    SCOPED_TRACE(display);
    AppProcess second(home.path(), *folder_ / "model", display, "second");
    EXPECT_EQ(second.waitForAnyOutput({running, "[HotkeyMonitor] Started"}, kReachState), running)
        << second.output() << second.errors();
    const auto status = second.exited(kEndOnSignal);
    ASSERT_TRUE(status) << "the second instance still runs:\n" << second.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(second.output(), running + "\n");
    EXPECT_EQ(second.errors(), "");
  }
  EXPECT_EQ(filesUnder(home.path()), before);
  EXPECT_FALSE(first.exited(0ms)) << "the first instance ended:\n" << first.errors();

  first.signal(SIGKILL);
  ASSERT_TRUE(first.exited(kEndOnSignal));
  AppProcess third(home.path(), *folder_ / "model", *server.display(), "third");
  EXPECT_EQ(third.waitForAnyOutput({running, "[HotkeyMonitor] Started"}, kReachState),
            "[HotkeyMonitor] Started")
      << third.output() << third.errors();
}

// A DISPLAY too long for a file name leaves the app without its instance lock, which it says in
// one line of a readable length; the name is shown by its ends, never whole.
TEST_F(DesktopAppLifetimeTest, AVeryLongDisplayIsShownShortInTheInstanceLockLine) {
  mqtest::TempDir home;
  writeSettings(home.path());
  AppProcess app(home.path(), *folder_ / "model", std::string(100000, 'x') + ":0", "long");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.exited(kEndOnSignal)) << "the app still runs";
  const std::string errors = app.errors();
  EXPECT_NE(errors.find("; a second instance would not be noticed\n"), std::string::npos)
      << errors.substr(0, 2000);
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
  }
}

// Turns Refine off through the status menu once the status item is on the bus, then ends the app
// with `signal`: it must quit in order, status 0, with that setting written.
void quitBySignalAfterARefineClick(AppProcess &app, const fs::path &home, int signal) {
  const auto deadline = Clock::now() + kReachState;
  bool clicked = false;
  while (!clicked && Clock::now() < deadline && !app.exited(0ms)) {
    clicked = clickStatusMenuEntry(app.pid(), "Refine  Ctrl+Super+R");
    std::this_thread::sleep_for(clicked ? 0ms : 50ms);
  }
  ASSERT_TRUE(clicked) << app.output() << app.errors();
  app.signal(signal);
  const auto status = app.exited(kEndOnSignal);
  ASSERT_TRUE(status) << "still running after " << sigabbrev_np(signal);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << app.errors();
  const std::string text = mqtest::TempDir::read(home / "config" / "Murmurquill" / "settings.json");
  EXPECT_EQ(nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false),
            nlohmann::json::parse(R"({"onboardingComplete": true, "refineEnabled": false})"))
      << text;
}

class SignalQuitTest : public DesktopAppLifetimeTest, public ::testing::WithParamInterface<int> {};

// A session ends its programs with SIGTERM at logout; Control+C and a closed terminal send
// SIGINT and SIGHUP. Each quits the app as its menu's Quit does: in order, status 0, with a
// setting changed a moment before (well within the half second the settings gather changes)
// written.
TEST_P(SignalQuitTest, QuitsInOrderWithTheLastSettingWritten) {
  mqtest::TempDir home;
  writeSettings(home.path());
  XServer server;
  if (!server.display() || !server.hasWindowManager() || !mqtest::SessionBus::address()) {
    GTEST_SKIP() << "needs Xvfb, openbox, xprop and dbus-daemon";
  }
  AppProcess app(home.path(), *folder_ / "model", *server.display());
  ASSERT_TRUE(app.waitForOutput("[HotkeyMonitor] Started", kReachState))
      << app.output() << app.errors();
  // The status item goes on the bus once the controller is up.
  quitBySignalAfterARefineClick(app, home.path(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, SignalQuitTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// At logout the session stops the sound server together with its programs, and ALSA's pulse
// plug-in can then wait for ever inside the microphone's stop. The quit is not held by it: the
// app ends within a few seconds, status 0, with the setting changed a moment before written.
TEST_F(DesktopAppLifetimeTest, QuitsWhileTheMicrophonesStopNeverReturns) {
  mqtest::TempDir home;
  writeSettings(home.path());
  XServer server;
  if (!server.display() || !server.hasWindowManager() || !mqtest::SessionBus::address()) {
    GTEST_SKIP() << "needs Xvfb, openbox, xprop and dbus-daemon";
  }
  AppProcess app(home.path(), *folder_ / "model", *server.display(), "app",
                 {"--microphone-stop-never-returns"});
  ASSERT_TRUE(app.waitForOutput("[AudioCapture] Engine prewarmed", kReachState))
      << app.output() << app.errors();
  ASSERT_TRUE(app.waitForOutput("[HotkeyMonitor] Started", kReachState))
      << app.output() << app.errors();
  quitBySignalAfterARefineClick(app, home.path(), SIGTERM);
}

// How a test ends the app: the session's SIGTERM at logout, or the menu's Quit.
enum class Ending { signal, menuQuit };

class ClipboardAtQuitTest : public DesktopAppLifetimeTest,
                            public ::testing::WithParamInterface<Ending> {};

// The user copied a text, then dictated into a program that took the paste: the app gives the
// copy back and serves it from then on. Quitting hands it to the desktop's clipboard manager, so
// the copy is still there once the app has ended.
TEST_P(ClipboardAtQuitTest, TheUsersCopyOutlivesTheAppThroughTheClipboardManager) {
  mqtest::TempDir home;
  writeSettings(home.path());
  XServer server;
  const bool gtk = std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                               "from gi.repository import Gtk\" 2>/dev/null") == 0;
  if (!server.display() || !server.hasWindowManager() || !mqtest::SessionBus::address() || !gtk) {
    GTEST_SKIP() << "needs Xvfb, openbox, xprop, dbus-daemon and python3-gi with GTK 3";
  }
  mqtest::TestClipboardManager manager(*server.display(),
                                       mqtest::TestClipboardManager::Behaviour::convertsByMultiple);
  ASSERT_TRUE(manager.owns());
  const platform::X11PasteboardOptions connection{
      .connection = {*server.display()}, .replyTimeout = 10s, .contentsTimeout = 10s};
  // A model whose decoder always prefers " Hello": the tone is dictated as words.
  platform::runner::TestModelOptions speaking;
  speaking.scriptedLogits = {{18435, 30.0f}, {50256, 20.0f}}; // " Hello", the end of the text
  const fs::path model = home.path() / "model";
  platform::runner::writeCheckpoint(model, speaking);
  for (const char *file : {"tokenizer.json", "tokenizer_config.json"}) {
    fs::copy_file(mqtest::fixturePath(std::string("tokenizers/speech-en/") + file), model / file);
  }
  const std::string copied = "words the user copied";
  {
    platform::X11Pasteboard user(connection);
    user.clearContents();
    ASSERT_TRUE(user.setString(copied));
    AppProcess app(home.path(), model, *server.display());
    ASSERT_TRUE(app.waitForOutput("[TranscriptionEngine] Model loaded", kReachState))
        << app.output() << app.errors();
    ASSERT_TRUE(app.waitForOutput("[HotkeyMonitor] Started", kReachState))
        << app.output() << app.errors();
    const fs::path entryText = home.path() / "entry.txt";
    mqtest::AnnouncingProcess entry([&](const std::string &fd) {
      return std::vector<std::string>{"/usr/bin/env",
                                      "DISPLAY=" + *server.display(),
                                      "NO_AT_BRIDGE=1",
                                      "/usr/bin/python3",
                                      std::string(MQ_SOURCE_DIR) +
                                          "/tests/app/x11/programs/gtk_entry.py",
                                      entryText.string(),
                                      fd};
    });
    ASSERT_TRUE(entry.line()) << "the entry did not get the focus";
    Keyboard keyboard(*server.display());
    ASSERT_TRUE(keyboard.open());
    // Two seconds: the engine leaves out the last second of a take's window.
    keyboard.pushToTalk(true);
    ASSERT_TRUE(app.waitForOutput("driver: take of 2 s", kReachState)) << app.output();
    keyboard.pushToTalk(false);
    ASSERT_EQ(app.waitForAnyOutput({"[TextInjector] Pasted", "Nobody took the paste"}, kReachState),
              "[TextInjector] Pasted")
        << app.output() << app.errors();
    // The copy comes back once the entry has taken the paste.
    const auto deadline = Clock::now() + kReachState;
    while (platform::X11Pasteboard(connection).string() != copied && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(platform::X11Pasteboard(connection).string(), copied) << app.output();

    if (GetParam() == Ending::signal) {
      app.signal(SIGTERM);
    } else {
      ASSERT_TRUE(clickStatusMenuEntry(app.pid(), "Quit Murmurquill")) << app.output();
    }
    const auto status = app.exited(kEndOnSignal);
    ASSERT_TRUE(status) << "still running after the quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(occurrences(app.output(), "[AppCore] Clipboard handed to the clipboard manager"), 1u)
        << app.output();
  }
  const auto saved = manager.waitForRequest(0ms);
  ASSERT_TRUE(saved) << "the manager was never asked";
  EXPECT_EQ(saved->count("UTF8_STRING") ? saved->at("UTF8_STRING") : "", copied);
  EXPECT_EQ(platform::X11Pasteboard(connection).string(), copied) << "after the app ended";
}

INSTANTIATE_TEST_SUITE_P(Endings, ClipboardAtQuitTest,
                         ::testing::Values(Ending::signal, Ending::menuQuit), [](const auto &info) {
                           return info.param == Ending::signal ? "SIGTERM" : "MenuQuit";
                         });

} // namespace
} // namespace murmurquill
