#include "app/services/PasteQueue.hpp"

namespace murmurquill {

std::shared_ptr<PasteQueue> PasteQueue::make(std::shared_ptr<TextInjector> injector,
                                             KeysHeld keysHeld,
                                             std::shared_ptr<platform::Executor> main) {
  return std::shared_ptr<PasteQueue>(
      new PasteQueue(std::move(injector), std::move(keysHeld), std::move(main)));
}

PasteQueue::PasteQueue(std::shared_ptr<TextInjector> injector, KeysHeld keysHeld,
                       std::shared_ptr<platform::Executor> main)
    : injector_(std::move(injector)), keysHeld_(std::move(keysHeld)), main_(std::move(main)) {}

void PasteQueue::push(std::string text, Sent sent, Taken taken) {
  takes_.push_back({std::move(text), std::move(sent), std::move(taken)});
  pump();
}

void PasteQueue::keysReleased() {
  heldBack_ = false;
  pump();
}

void PasteQueue::pump() {
  while (!inFlight_ && !takes_.empty()) {
    if (heldBack_ || (keysHeld_ && keysHeld_())) {
      lookAgainLater();
      return;
    }
    look_.cancel();
    look_ = {};
    Take take = std::move(takes_.front());
    takes_.pop_front();
    send(std::move(take));
  }
}

void PasteQueue::send(Take take) {
  // The paste has to use the clipboard, where a text nobody took still waits for the user.
  const std::string text = injector_->untakenText() + take.text;
  const std::uint64_t serial = ++serial_;
  inFlight_ = true;
  const auto result = injector_->inject(
      text, [weak = weak_from_this(), taken = take.taken, text, serial](bool wasTaken) {
        if (taken) {
          taken(text, wasTaken);
        }
        if (const auto self = weak.lock()) {
          self->settled(serial);
        }
      });
  if (result == TextInjector::InjectResult::keysHeld) {
    // A key went down between the last look and the chord: the take waits again, whole, and is
    // not said to have gone out.
    inFlight_ = false;
    heldBack_ = true;
    takes_.push_front({text, std::move(take.sent), std::move(take.taken)});
    return;
  }
  // Only a posted paste of some text hears of its take; any other answer is its end.
  if (result != TextInjector::InjectResult::injected || text.empty()) {
    inFlight_ = false;
  }
  if (take.sent) {
    take.sent(result);
  }
}

void PasteQueue::settled(std::uint64_t serial) {
  if (serial != serial_ || !inFlight_) {
    return;
  }
  inFlight_ = false;
  // Told from inside the injector, perhaps while it is still posting: the next take goes out
  // from the queue of the main executor.
  main_->post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->pump();
    }
  });
}

void PasteQueue::lookAgainLater() {
  if (look_.isValid() && !look_.isCancelled()) {
    return;
  }
  look_ = main_->after(kHoldPoll, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->look_ = {};
      self->heldBack_ = false;
      self->pump();
    }
  });
}

} // namespace murmurquill
