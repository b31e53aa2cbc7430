#pragma once

#include "platform/audio/MicrophoneEngine.hpp"
#include "platform/system/Environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

// The app on an X11 desktop session: the controller on the real services (the X11 key
// monitor, keystrokes, clipboard and active window; AT-SPI for the focused field where it
// exists; the PortAudio microphone; the speech engine; no on-device language model), its
// windows, panels and HUD on the X11 desktop, and the menu as a status icon in the panel
// (StatusNotifierItem), or, without a status area, as a small normal window shown at start.
// Everything runs on one main executor, with the display's and the session bus's input pumped
// onto it; the calling thread waits until Quit.
class DesktopApp {
public:
  struct Options {
    // The X display; empty: the DISPLAY environment variable.
    std::string displayName;
    // A model folder to use instead of downloading the model.
    std::optional<std::filesystem::path> modelFolder;
    // The program's arguments as main() received them (for the relaunch).
    std::vector<std::string> arguments;
    // The version the About window shows.
    std::optional<std::string> version;
    // The microphone, always permitted; null: the default input device of the sound system.
    std::shared_ptr<platform::MicrophoneEngine> microphone;
  };

  // Runs the app until Quit, or until SIGTERM, SIGINT or SIGHUP (a session ending its
  // programs at logout), which quit it the same way. While another instance runs for this user
  // and display, says "Murmurquill is already running." on standard output and returns at once,
  // touching none of that instance's files. Throws platform::X11Error when the display cannot
  // be opened or its connection is lost (after the app has shut down in order), and what else
  // fails before the app runs.
  static void run(const Options &options);

  // The lock file that keeps one instance per user and display: in $XDG_RUNTIME_DIR (the
  // user's own), else in the user's cache folder ($XDG_CACHE_HOME or ~/.cache), named after
  // the user id, the host and the X server the display names (":0.1", "unix:0" and
  // "localhost:0" are ":0"; see platform::x11ServerOfDisplay).
  static std::filesystem::path instanceLockFile(const platform::Environment &environment,
                                                const std::string &display, const std::string &host,
                                                unsigned userId);
};

} // namespace murmurquill
