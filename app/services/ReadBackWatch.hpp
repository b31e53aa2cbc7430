#pragma once

#include "platform/input/Accessibility.hpp"
#include "platform/system/Executor.hpp"

#include <functional>
#include <memory>
#include <string>

namespace murmurquill {

// Reads a text field back after a new text was pasted over a selection in it, until the field
// shows the text expected or a bound passes. A field still read after the bound with its text
// as before the paste did not take it; a field that did not answer the last read (its program
// is busy or stopped) or that shows yet another text may still take it, or may have taken it
// already: that end is unknown, not a refusal, and saying otherwise would have the user put the
// text in a second time.
//
// Looks on the main executor, which it holds weakly; the end is told there once, unless the
// executor goes first.
class ReadBackWatch {
public:
  enum class End {
    seen,     // the field shows the text expected
    notTaken, // the field answered with its text as before the paste
    unknown,  // the last read got no answer, or the field shows another text
  };
  using Done = std::function<void(End)>;

  struct Field {
    std::shared_ptr<platform::AccessibilityElement> element;
    std::u16string before;   // the field's text before the paste
    std::u16string expected; // its text once the paste is in
  };

  // Reads `field` every `poll` from `poll` on, until `wait` has passed since now.
  static void start(const std::shared_ptr<platform::Executor> &main, Field field,
                    platform::Executor::Clock::duration poll,
                    platform::Executor::Clock::duration wait, Done done);

private:
  struct State;
  static void look(const std::shared_ptr<State> &state);
};

} // namespace murmurquill
