#pragma once

#include <optional>
#include <string>

namespace murmurquill {

// The running app as the views name and end it. Main thread only.
class AppSession {
public:
  virtual ~AppSession() = default;

  // The app's name for instructions ("Murmurquill", else the process name) and its version
  // text, absent when the bundle does not say.
  virtual std::string appName() const = 0;
  virtual std::optional<std::string> shortVersion() const = 0;
  // Opens a new instance of the app and ends this one when that worked.
  virtual void relaunch() = 0;
  // Asks the updater for a check. One that cannot be made leaves a note for the user.
  virtual void checkForUpdates() = 0;
  // What the last update check has to tell the user ("" when the updater shows the outcome
  // itself, or nothing is to be told), shown in the menu's status line until the menu closes,
  // which clears it. Observed.
  virtual std::string updateCheckNote() const = 0;
  virtual void clearUpdateCheckNote() = 0;
  // Whether the app's icon shows in the desktop's status area (the menu shows in a window
  // otherwise). Observed.
  virtual bool showsStatusIcon() const = 0;
  // Ends the app's run loop.
  virtual void quit() = 0;
};

} // namespace murmurquill
