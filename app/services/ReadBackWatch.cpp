/*
 * Runs the read-back as a chain of delayed looks on the main executor. Each scheduled closure owns
 * the one shared State, so the chain ends either when done is called or when the executor is gone.
 */
#include "app/services/ReadBackWatch.hpp"

#include <optional>
#include <variant>

namespace murmurquill {

struct ReadBackWatch::State {
  std::weak_ptr<platform::Executor> main;
  Field field;
  platform::Executor::Clock::duration poll;
  platform::Executor::Clock::time_point deadline;
  Done done;
};

void ReadBackWatch::start(const std::shared_ptr<platform::Executor> &main, Field field,
                          platform::Executor::Clock::duration poll,
                          platform::Executor::Clock::duration wait, Done done) {
  // The deadline is fixed at start, so the last look may run up to one poll past it. With poll 50
  // ms and wait 120 ms, the looks come at 50, 100 and 150 ms.
  auto state = std::make_shared<State>(
      State{main, std::move(field), poll, main->now() + wait, std::move(done)});
  main->after(poll, [state] { look(state); });
}

void ReadBackWatch::look(const std::shared_ptr<State> &state) {
  const auto main = state->main.lock();
  // With the executor gone the chain stops and done is never called.
  if (!main) {
    return;
  }
  platform::AccessibilityValue value;
  std::optional<std::u16string> text;
  if (state->field.element->copyAttributeValue(platform::AccessibilityAttribute::value, value) ==
      platform::AccessibilityError::success) {
    if (auto *read = std::get_if<std::u16string>(&value)) {
      text = std::move(*read);
    }
  }
  // A failed read or a non-string value leaves text unset. It never matches, and at the deadline
  // it ends as unknown.
  if (text && *text == state->field.expected) {
    state->done(End::seen);
  } else if (main->now() >= state->deadline) {
    state->done(text && *text == state->field.before ? End::notTaken : End::unknown);
  } else {
    main->after(state->poll, [state] { look(state); });
  }
}

} // namespace murmurquill
