#include "app/services/HotkeyMonitor.hpp"

namespace murmurquill {
namespace {

const char *hotkeyErrorText(HotkeyMonitor::HotkeyError::Kind) {
  return "Could not create global hotkey listener. Under X11 the hotkey needs the X server's "
         "input extension (XInput 2.2), not a permission: run Murmurquill on an X server that "
         "offers it.";
}

} // namespace

HotkeyMonitor::HotkeyError::HotkeyError(Kind kind)
    : std::runtime_error(hotkeyErrorText(kind)), kind_(kind) {}

std::shared_ptr<HotkeyMonitor> HotkeyMonitor::make(std::shared_ptr<platform::EventTapService> taps,
                                                   std::shared_ptr<platform::Executor> main,
                                                   LogSink log) {
  return std::shared_ptr<HotkeyMonitor>(
      new HotkeyMonitor(std::move(taps), std::move(main), std::move(log)));
}

HotkeyMonitor::HotkeyMonitor(std::shared_ptr<platform::EventTapService> taps,
                             std::shared_ptr<platform::Executor> main, LogSink log)
    : taps_(std::move(taps)), main_(std::move(main)), log_(std::move(log)) {}

HotkeyMonitor::~HotkeyMonitor() { stop(); }

void HotkeyMonitor::start() {
  if (eventTap_) {
    return;
  }
  platform::EventTapOptions options;
  options.eventMask = platform::eventMaskBit(platform::EventType::keyDown) |
                      platform::eventMaskBit(platform::EventType::flagsChanged) |
                      platform::eventMaskBit(platform::EventType::leftMouseDown) |
                      platform::eventMaskBit(platform::EventType::rightMouseDown) |
                      platform::eventMaskBit(platform::EventType::otherMouseDown);
  options.listenOnly = true;
  options.headInsert = true;
  // The tap lives no longer than the monitor (stop() and the destructor remove it), so the
  // callback may refer to the monitor directly.
  auto tap = taps_->createTap(options, [this](const platform::KeyEvent &event) { handle(event); });
  if (!tap) {
    throw HotkeyError(HotkeyError::Kind::eventTapCreationFailed);
  }
  tap->setEnabled(true);
  tap->setMaskedModifier(maskedKeyCode());
  if (!tap->reserveChord(kRefineKeyCode, kRefineFlags) && log_) {
    log_("[HotkeyMonitor] Another program holds the refine chord \xE2\x80\x94 it reaches that "
         "program too");
  }
  eventTap_ = std::move(tap);
}

void HotkeyMonitor::setKey(HotkeyKey key) {
  key_ = key;
  if (eventTap_) {
    eventTap_->setMaskedModifier(maskedKeyCode());
  }
}

std::int64_t HotkeyMonitor::maskedKeyCode() const {
  return modifierFlag(key_) != 0 ? keyCode(key_) : -1;
}

void HotkeyMonitor::stop() {
  if (eventTap_) {
    eventTap_->setEnabled(false);
    // What is typed while no tap watches goes unseen.
    deliverUserInput(platform::KeyEvent{platform::EventType::tapDisabledByUserInput, 0, 0});
  }
  eventTap_.reset();
  isKeyDown_ = false;
}

void HotkeyMonitor::handle(const platform::KeyEvent &event) {
  switch (event.type) {
  case platform::EventType::flagsChanged:
    handleFlagsChanged(event);
    break;
  case platform::EventType::keyDown:
    handleKeyDown(event);
    break;
  case platform::EventType::tapDisabledByTimeout:
  case platform::EventType::tapDisabledByUserInput:
    deliverUserInput(event);
    handleTapDisabled();
    break;
  case platform::EventType::leftMouseDown:
  case platform::EventType::rightMouseDown:
  case platform::EventType::otherMouseDown:
    deliverUserInput(event);
    break;
  default:
    break;
  }
}

void HotkeyMonitor::handleFlagsChanged(const platform::KeyEvent &event) {
  if (event.keyCode != keyCode(key_)) {
    return;
  }
  // The state follows this key's own flag, so a key held when the monitor started, or an
  // event missed while the tap was off, cannot leave presses and releases swapped. Events that
  // do not change the state (the twin key on the other side) deliver nothing.
  const bool down = (event.flags & modifierFlag(key_)) != 0;
  if (down == isKeyDown_) {
    return;
  }
  isKeyDown_ = down;
  deliver(down ? &HotkeyMonitor::onKeyDown : &HotkeyMonitor::onKeyUp);
}

void HotkeyMonitor::handleKeyDown(const platform::KeyEvent &event) {
  if (event.keyCode != kRefineKeyCode || (event.flags & kRefineFlags) != kRefineFlags) {
    deliverUserInput(event);
    return;
  }
  deliver(&HotkeyMonitor::onRefineHotkey);
}

void HotkeyMonitor::handleTapDisabled() {
  if (!eventTap_) {
    return;
  }
  // Events were lost while the tap was off, the key's release among them perhaps: the take in
  // progress ends here, and the next event of the key tells its real state.
  eventTap_->setEnabled(true);
  // A tap whose display server is gone stays off (the app ends on that loss with its own line):
  // only a tap that is on again is said to be.
  if (log_ && eventTap_->isEnabled()) {
    log_("[HotkeyMonitor] Event tap was disabled by the system \xE2\x80\x94 re-enabled");
  }
  if (isKeyDown_) {
    isKeyDown_ = false;
    deliver(&HotkeyMonitor::onKeyUp);
  }
}

void HotkeyMonitor::deliver(Callback HotkeyMonitor::*which) {
  main_->post([weak = weak_from_this(), which] {
    const auto monitor = weak.lock();
    if (!monitor) {
      return;
    }
    const Callback callback = (*monitor).*which;
    if (callback) {
      callback();
    }
  });
}

void HotkeyMonitor::deliverUserInput(const platform::KeyEvent &event) {
  main_->post([weak = weak_from_this(), event] {
    const auto monitor = weak.lock();
    if (!monitor) {
      return;
    }
    const auto callback = monitor->onUserInput;
    if (callback) {
      callback(event);
    }
  });
}

} // namespace murmurquill
