#include "app/DesktopApp.hpp"

#include "app/DesktopSession.hpp"

#include "platform/system/BrokenPipe.hpp"
#include "platform/system/Environment.hpp"
#include "platform/system/InstanceLock.hpp"
#include "platform/system/MainExecutor.hpp"
#include "platform/system/RunLoop.hpp"
#include "platform/system/TerminationSignals.hpp"
#include "platform/text/Excerpt.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11DisplayName.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <unistd.h>

namespace murmurquill {

namespace {

// How long the app may take to shut down in order once the display is gone.
constexpr std::chrono::milliseconds kShutdownWithoutDisplay{2000};

// Runs `work` on the main executor and waits for it, without limit or for at most `limit`;
// its exception comes back here. False when the limit passed first (the work may still run).
bool onMainWithin(platform::Executor &main, std::function<void()> work,
                  std::optional<std::chrono::milliseconds> limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  main.post([done, work = std::move(work)] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (limit && finished.wait_for(*limit) != std::future_status::ready) {
    return false;
  }
  finished.get();
  return true;
}

void onMain(platform::Executor &main, std::function<void()> work) {
  onMainWithin(main, std::move(work), std::nullopt);
}

std::string displayNameOf(const DesktopApp::Options &options) {
  const char *variable = std::getenv("DISPLAY");
  return options.displayName.empty() && variable != nullptr ? variable : options.displayName;
}

platform::X11Error lostDisplayError(const DesktopApp::Options &options) {
  return platform::X11Error("lost the connection to the X display '" + displayNameOf(options) +
                            "' (the X server ended or closed it)");
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return "localhost";
  }
  return name;
}

// This instance's lock; null when another instance holds it. A lock that cannot be taken at
// all (a read-only folder, a link in its place) never keeps the app from starting: it runs
// unguarded and says so.
std::unique_ptr<platform::InstanceLock> takeInstanceLock(const DesktopApp::Options &options,
                                                         bool &heldElsewhere) {
  const auto file = DesktopApp::instanceLockFile(platform::Environment::process(),
                                                 displayNameOf(options), hostName(), getuid());
  try {
    auto lock = platform::InstanceLock::tryAcquire(file);
    heldElsewhere = !lock;
    return lock;
  } catch (const platform::InstanceLockError &error) {
    // The file's name holds DISPLAY, which may be of any length: the line shows its ends.
    std::fprintf(stderr, "murmurquill: %s; a second instance would not be noticed\n",
                 platform::boundedMessage(error.what()).c_str());
    heldElsewhere = false;
    return nullptr;
  }
}

} // namespace

std::filesystem::path DesktopApp::instanceLockFile(const platform::Environment &environment,
                                                   const std::string &display,
                                                   const std::string &host, unsigned userId) {
  // Keyed by the server, not its name: ":0", "unix:0.0" and "localhost:0" share one keyboard.
  const std::string key = platform::x11ServerOfDisplay(display, host);
  std::string name = "murmurquill-" + std::to_string(userId) + "-" + host + "-" + key;
  for (char &c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) {
      c = '_';
    }
  }
  name += ".lock";
  const auto absolute = [&](const char *variable) -> std::optional<std::filesystem::path> {
    const auto value = environment.variable(variable);
    if (value && !value->empty() && std::filesystem::path(*value).is_absolute()) {
      return std::filesystem::path(*value);
    }
    return std::nullopt;
  };
  if (const auto runtime = absolute("XDG_RUNTIME_DIR")) {
    return *runtime / name;
  }
  const auto cache = absolute("XDG_CACHE_HOME");
  return (cache ? *cache : environment.homeDirectory() / ".cache") / "Murmurquill" / name;
}

void DesktopApp::run(const Options &options) {
  // Before anything else, so a second start touches none of the running instance's files.
  bool heldElsewhere = false;
  const auto instanceLock = takeInstanceLock(options, heldElsewhere);
  if (heldElsewhere) {
    std::printf("Murmurquill is already running.\n");
    std::fflush(stdout);
    return;
  }
  // A write to a server that went away (the X server above all: Xlib does not ask to be spared
  // the signal) must end the app as the loss of that server does, with its line, not silently.
  platform::ignoreBrokenPipes();
  platform::TerminationSignals signals;
  auto main = std::make_shared<platform::MainExecutor>();
  auto runLoop = std::make_shared<platform::BlockingRunLoop>();
  // Any connection may be the first to find the server gone, on any thread, and the main
  // executor may then be stuck for good inside a drawing call: the run loop ends at once.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  platform::X11Connection::setOnAnyConnectionLost([lost, runLoop] {
    lost->store(true);
    runLoop->terminate();
  });
  std::unique_ptr<DesktopSession> session;
  try {
    onMain(*main, [&] {
      session =
          std::make_unique<DesktopSession>(options, main, runLoop, signals, instanceLock.get());
    });
  } catch (...) {
    platform::X11Connection::setOnAnyConnectionLost({});
    throw;
  }
  runLoop->run();
  const bool quitting = !lost->load();
  // After a quit the app shuts down in order however long its work takes to stop; without
  // the display, only for as long as a person waits for a program that lost its screen.
  const bool ended = onMainWithin(
      *main,
      [&] {
        lost->store(lost->load() || session->connectionLost());
        session.reset();
      },
      quitting ? std::optional<std::chrono::milliseconds>() : kShutdownWithoutDisplay);
  platform::X11Connection::setOnAnyConnectionLost({});
  if (!lost->load()) {
    return;
  }
  const platform::X11Error error = lostDisplayError(options);
  if (!ended) {
    // The main executor is stuck in a call on the broken connection: nothing more can be done
    // in order, and waiting longer would only hang.
    std::fflush(stdout);
    std::fprintf(stderr, "murmurquill: %s\n", error.what());
    std::_Exit(1);
  }
  throw error;
}

} // namespace murmurquill
