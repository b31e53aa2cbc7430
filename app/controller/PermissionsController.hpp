#pragma once

#include "app/controller/AppChange.hpp"
#include "app/controller/AppServices.hpp"
#include "app/controller/PermissionState.hpp"
#include "app/services/AudioCapture.hpp"
#include "app/services/HotkeyMonitor.hpp"
#include "app/services/TextInjector.hpp"
#include "app/support/OncePerCause.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace murmurquill {

// The permissions the app needs (microphone, typing at the cursor, the key monitor): owns
// their state and is the views' model of it; starts the key monitor and prewarms the
// microphone when the permissions allow.
//
// Main thread only. Made only through make(), as the microphone prompt's answer refers to it
// weakly.
class PermissionsController final : public PermissionState,
                                    public std::enable_shared_from_this<PermissionsController> {
public:
  static std::shared_ptr<PermissionsController> make(const AppServices &services,
                                                     std::shared_ptr<ChangeNotices> notices,
                                                     std::shared_ptr<HotkeyMonitor> hotkey,
                                                     std::shared_ptr<AudioCapture> audio,
                                                     std::shared_ptr<TextInjector> injector);

  platform::AuthorizationStatus micStatus() const override { return micStatus_.get(); }
  bool accessibilityGranted() const override { return accessibilityGranted_.get(); }
  bool inputMonitoringGranted() const override { return inputMonitoringGranted_.get(); }
  bool isMicrophoneMissing() const override { return microphoneMissing_.get(); }
  // What a look for the microphone found: `error` is why the capture could not start (null
  // when it started). Only a missing device or a started capture changes the state. Returns
  // whether this look found no device.
  bool noteMicrophoneLook(const std::exception *error);
  // The microphone stopped delivering while the app ran: missing until a look finds it.
  void noteMicrophoneLost() { microphoneMissing_.set(true); }
  bool hotkeyPermitted() const { return hotkeyPermitted_.get(); }
  // Whether the app may type at the cursor now (read afresh).
  bool canPostEvents() const { return injector_->canPostEvents(); }

  void setHotkeyPermitted(bool permitted);
  // Sets the hotkey permitted (writing only when it is not already).
  void permitHotkey() override;
  // Starts the monitor when permitted and not running; updates inputMonitoringGranted.
  void startHotkey() override;
  void refreshMicStatus() override;
  void prewarmAudio();
  // Asks for the microphone; `done` runs on the main thread after the refresh.
  void requestMicrophoneAccess(std::function<void()> done) override;
  void requestAccessibility() override;
  void refreshAccessibility() override;
  // Reads every permission again.
  void refreshPermissions();

private:
  PermissionsController(const AppServices &services, std::shared_ptr<ChangeNotices> notices,
                        std::shared_ptr<HotkeyMonitor> hotkey, std::shared_ptr<AudioCapture> audio,
                        std::shared_ptr<TextInjector> injector);
  void log(const std::string &line) const;

  std::shared_ptr<platform::Executor> main_;
  std::shared_ptr<platform::MicrophoneAuthorization> microphoneAuthorization_;
  std::shared_ptr<platform::Accessibility> accessibility_;
  LogSink log_;
  std::shared_ptr<HotkeyMonitor> hotkey_;
  std::shared_ptr<AudioCapture> audio_;
  std::shared_ptr<TextInjector> injector_;

  Published<platform::AuthorizationStatus> micStatus_;
  Published<bool> accessibilityGranted_;
  Published<bool> inputMonitoringGranted_;
  Published<bool> microphoneMissing_;
  Published<bool> hotkeyPermitted_;
  OncePerCause prewarmFailures_;
};

} // namespace murmurquill
