/*
 * Runs each push-to-talk take from key press to text at the cursor. hotkeyDown checks microphone
 * access, permission to post keystrokes and model readiness, showing a short HUD notice for the
 * first that fails, and otherwise starts capture. hotkeyUp stops capture and queues the samples,
 * tagged with a take number, for transcription. Outcomes wait in finishedTakes_ and are released
 * strictly in take order; a text outcome is pushed to the paste queue, whose two callbacks report
 * the send and whether the program at the cursor took the paste. Every queued callback holds only
 * a weak pointer, so results that arrive after the controller is gone are dropped.
 */
#include "app/controller/DictationController.hpp"

#include "app/support/Durations.hpp"

#include "DeduveCore/Text/Unicode.hpp"
#include "platform/system/ExceptionDescription.hpp"

namespace murmurquill {

std::shared_ptr<DictationController>
DictationController::make(const AppServices &services, std::shared_ptr<ChangeNotices> notices,
                          Parts parts) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is still needed
  // because the callbacks rely on weak_from_this.
  return std::shared_ptr<DictationController>(
      new DictationController(services, std::move(notices), std::move(parts)));
}

DictationController::DictationController(const AppServices &services,
                                         std::shared_ptr<ChangeNotices> notices, Parts parts)
    : main_(services.main), hud_(services.hud), log_(services.log), parts_(std::move(parts)),
      isRecording_(notices, AppChange::isRecording, false),
      isTranscribing_(notices, AppChange::isTranscribing, false) {}

void DictationController::log(const std::string &line) const {
  if (log_) {
    log_(line);
  }
}

void DictationController::hideHUD() { hud_->show(HUDMode::of(HUDMode::Kind::hidden)); }

void DictationController::hotkeyDown() {
  const auto &permissions = *parts_.permissions;
  // The checks run in a fixed order (microphone, then typing, then model), and each one returns
  // early, so only the first problem is shown.
  if (permissions.micStatus() != platform::AuthorizationStatus::authorized) {
    log("[AudioCapture] Hotkey pressed without microphone access (status: " +
        std::to_string(static_cast<int>(permissions.micStatus())) + ")");
    showTransient(HUDMode::of(HUDMode::Kind::micDenied), 3.5);
    return;
  }
  if (!permissions.canPostEvents()) {
    log("[TextInjector] Hotkey pressed without permission to type at the cursor");
    showTransient(HUDMode::of(HUDMode::Kind::injectionDenied), 3.5);
    return;
  }
  auto &modelLoad = *parts_.modelLoad;
  if (!modelLoad.isModelReady()) {
    log("[TranscriptionEngine] Hotkey pressed before model ready \xE2\x80\x94 " +
        modelLoad.modelStatus());
    modelLoad.noteUserWaitingForModel();
    showTransient(HUDMode::of(HUDMode::Kind::notReady), 2.5);
    return;
  }
  startRecording();
}

void DictationController::showTransient(const HUDMode &mode, double seconds) {
  hud_->show(mode);
  transientHUDTask_.cancel();
  // Cancelling the previous timer leaves only the latest notice's timer pending. The hide happens
  // only if the HUD still shows this exact mode. For example, micDenied shown at 0 s followed by
  // recording at 1 s means that at 3.5 s the mode is recording, so nothing is hidden.
  transientHUDTask_ = main_->after(secondsDuration(seconds), [weak = weak_from_this(), mode] {
    const auto self = weak.lock();
    if (self && self->hud_->mode() == mode) {
      self->hideHUD();
    }
  });
}

void DictationController::startRecording() {
  try {
    parts_.audio->start();
  } catch (const std::exception &error) {
    // A key held down again and again logs the same cause once.
    if (startFailures_.isNew(error.what())) {
      log(std::string("[AudioCapture] Failed to start: ") + error.what());
    }
    // Without any microphone nothing would show why the key does nothing: the HUD names the
    // cause, as the menu does. Another failure leaves it as it was.
    if (parts_.permissions->noteMicrophoneLook(&error)) {
      showTransient(HUDMode::micMissing(), 3.5);
    }
    return;
  }
  // A successful start resets the failure log and clears any earlier missing-microphone finding.
  startFailures_.succeeded();
  parts_.permissions->noteMicrophoneLook(nullptr);
  isRecording_.set(true);
  hud_->show(HUDMode::of(HUDMode::Kind::recording));
  parts_.aiCleanup->prewarm();
  log("[AudioCapture] Recording started");
}

void DictationController::hotkeyUp() {
  // A release that follows a refused press has no recording to stop, so it does nothing.
  if (!isRecording_.peek()) {
    return;
  }
  std::vector<float> samples = parts_.audio->stop();
  isRecording_.set(false);
  // An empty take uses no take number, so the ordering of later takes is unaffected.
  if (samples.empty()) {
    log("[AudioCapture] No samples (too short)");
    hideHUDOrSayUntaken();
    return;
  }
  const HUDMode transcribing = HUDMode::of(HUDMode::Kind::transcribing);
  hud_->setMode(transcribing);
  if (!hud_->isPanelVisible()) {
    hud_->show(transcribing);
  }
  // Numbers are given out at release time, which is the order the takes were spoken.
  const std::uint64_t sequence = nextTakeSequence_++;
  main_->post([weak = weak_from_this(), samples = std::move(samples), sequence]() mutable {
    if (const auto self = weak.lock()) {
      self->transcribeAndInject(std::move(samples), sequence);
    }
  });
}

void DictationController::microphoneLost() {
  if (!isRecording_.peek()) {
    return;
  }
  isRecording_.set(false);
  parts_.permissions->noteMicrophoneLost();
  showTransient(HUDMode::micMissing(), 3.5);
}

void DictationController::transcribeAndInject(std::vector<float> samples, std::uint64_t sequence) {
  // A notReady outcome still goes through finishTake so that nextTakeToFinish_ advances; otherwise
  // every later take would wait forever.
  if (!parts_.modelLoad->isModelReady()) {
    finishTake(sequence, {TakeOutcome::Kind::notReady, {}});
    return;
  }
  isTranscribing_.set(true);
  parts_.engine->transcribe(std::move(samples), [weak = weak_from_this(), sequence](
                                                    std::string text, std::exception_ptr error) {
    const auto self = weak.lock();
    if (!self) {
      return;
    }
    if (error) {
      self->finishTake(sequence, {TakeOutcome::Kind::failed, platform::describe(error)});
    } else {
      self->finishTake(sequence, {TakeOutcome::Kind::text, std::move(text)});
    }
  });
}

void DictationController::finishTake(std::uint64_t sequence, TakeOutcome outcome) {
  // Takes are inserted in the order they were spoken, whatever order their transcriptions end
  // in.
  finishedTakes_.emplace(sequence, std::move(outcome));
  // Example: take 1 finishes before take 0, so it waits in the map; when take 0 arrives, the loop
  // handles 0 and then 1.
  for (auto next = finishedTakes_.find(nextTakeToFinish_); next != finishedTakes_.end();
       next = finishedTakes_.find(nextTakeToFinish_)) {
    // The outcome is moved out before erase, because erase invalidates the iterator `next`.
    const TakeOutcome ready = std::move(next->second);
    finishedTakes_.erase(next);
    ++nextTakeToFinish_;
    handleTakeOutcome(ready);
  }
}

void DictationController::endTake() {
  isTranscribing_.set(false);
  hideHUDOrSayUntaken();
}

void DictationController::hideHUDOrSayUntaken() {
  // The deferred notice is shown only once no take is recording or transcribing, and only if the
  // injector still holds untaken text.
  if (untakenUnsaid_ && !isRecording() && !isTranscribing()) {
    untakenUnsaid_ = false;
    // The next take's paste takes such a text along; one that left nothing to paste did not.
    if (!parts_.injector->untakenText().empty()) {
      showTransient(HUDMode::notPasted(), 6.0);
      return;
    }
  }
  hideHUD();
}

void DictationController::handleTakeOutcome(const TakeOutcome &outcome) {
  switch (outcome.kind) {
  case TakeOutcome::Kind::notReady:
    log("[TranscriptionEngine] Not ready yet");
    hideHUDOrSayUntaken();
    return;
  case TakeOutcome::Kind::failed:
    log("[TranscriptionEngine] Failed: " + outcome.text);
    endTake();
    return;
  case TakeOutcome::Kind::text:
    log("[TranscriptionEngine] \xE2\x86\x92 \"" + outcome.text + "\"");
    if (outcome.text.empty()) {
      endTake();
    } else {
      inject(outcome.text);
    }
    return;
  }
}

void DictationController::inject(const std::string &text) {
  parts_.pastes->push(
      text,
      [weak = weak_from_this()](TextInjector::InjectResult result) {
        if (const auto self = weak.lock()) {
          self->pasteSent(result);
        }
      },
      [weak = weak_from_this()](const std::string &pasted, bool taken) {
        if (const auto self = weak.lock()) {
          self->pasteTaken(pasted, taken);
        }
      });
}

void DictationController::pasteSent(TextInjector::InjectResult result) {
  switch (result) {
  // This path does not call endTake, so the HUD shows injectionDenied instead of being hidden.
  case TextInjector::InjectResult::notPermitted:
    log("[TextInjector] No permission to type at the cursor");
    isTranscribing_.set(false);
    showTransient(HUDMode::of(HUDMode::Kind::injectionDenied), 3.5);
    return;
  case TextInjector::InjectResult::failed:
  case TextInjector::InjectResult::keysHeld: // the queue tries again after the release
    log("[TextInjector] Could not type at the cursor");
    endTake();
    return;
  case TextInjector::InjectResult::injected:
    break;
  }
  endTake();
}

void DictationController::pasteTaken(const std::string &text, bool taken) {
  if (taken) {
    log("[TextInjector] Pasted " + std::to_string(deduve::graphemeCount(text)) + " chars");
    // Only a paste that was taken is remembered for refining.
    parts_.refine->rememberInjection(text);
    return;
  }
  log("[TextInjector] Nobody took the paste \xE2\x80\x94 the text stays on the clipboard");
  // When idle, the notice is shown now. Otherwise untakenUnsaid_ defers it to hideHUDOrSayUntaken
  // at the end of the current take.
  if (!isRecording() && !isTranscribing()) {
    showTransient(HUDMode::notPasted(), 6.0);
  } else {
    untakenUnsaid_ = true; // said when the take under way ends without taking it along
  }
}

} // namespace murmurquill
