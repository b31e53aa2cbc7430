#pragma once

#include "app/controller/RefinePresenter.hpp"

#include "platform/ui/Observation.hpp"
#include "platform/ui/View.hpp"

#include <functional>
#include <memory>
#include <string>

namespace murmurquill {

// The refine panel's observable state. Setters store an equal value silently and notify
// observers only on a real change. Main thread only.
class RefineState {
public:
  RefineState() = default;
  RefineState(const RefineState &) = delete;
  RefineState &operator=(const RefineState &) = delete;

  // The text shown and edited in the panel.
  const std::string &refined() const { return refined_.get(); }
  void setRefined(std::string text) { refined_.set(std::move(text)); }
  // True while the clean-up still runs.
  bool isLoading() const { return isLoading_.get(); }
  void setLoading(bool loading) { isLoading_.set(loading); }
  // Why the last Apply attempt was refused; applied while none was.
  ApplyOutcome applyRefusal() const { return applyRefusal_.get(); }
  void setApplyRefusal(ApplyOutcome refusal) { applyRefusal_.set(refusal); }
  // True once an Apply attempt reported failure.
  bool applyFailed() const {
    return applyRefusal() != ApplyOutcome::applied && applyRefusal() != ApplyOutcome::pending;
  }
  // An Apply is under way (its answer comes later): the panel says so, and Apply waits.
  bool isApplying() const { return isApplying_.get(); }
  void setApplying(bool applying) { isApplying_.set(applying); }

  platform::ui::Binding<std::string> refinedBinding();

private:
  platform::ui::Observable<std::string> refined_{std::string()};
  platform::ui::Observable<bool> isLoading_{true};
  platform::ui::Observable<ApplyOutcome> applyRefusal_{ApplyOutcome::applied};
  platform::ui::Observable<bool> isApplying_{false};
};

// The panel's view: a header, then either the loading row or the editable result with
// Apply (Control+Return), Copy and Dismiss. Escape anywhere dismisses. Apply and Copy read
// the text at the moment they are pressed, so edits are what is applied or copied.
class RefinePanel final : public platform::ui::Component {
public:
  RefinePanel(std::shared_ptr<RefineState> state, std::function<void(const std::string &)> onApply,
              std::function<void(const std::string &)> onCopy, std::function<void()> onDismiss);

  platform::ui::View body() override;

  static constexpr double kWidth = 340;

private:
  std::shared_ptr<RefineState> state_;
  std::function<void(const std::string &)> onApply_;
  std::function<void(const std::string &)> onCopy_;
  std::function<void()> onDismiss_;
};

} // namespace murmurquill
