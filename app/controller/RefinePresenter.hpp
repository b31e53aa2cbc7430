#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace murmurquill {

// How an Apply ended: the text was applied, or why it was not; or that it has not ended yet.
enum class ApplyOutcome {
  applied,
  // Still under way: the end comes through RefinePresenter::showApplyOutcome.
  pending,
  // The replacement cannot be done in that program, or where the dictation went is unknown.
  notSupported,
  // The program the dictation went to can no longer be given the keys (it closed its window
  // or quit): the replacement would go to another one.
  focusLost,
  // The dictation is no longer where it was pasted, or the user typed or clicked there since
  // and nothing can be read to tell what changed.
  textChanged,
  // The new text was pasted over the dictation and the program did not take it.
  notTaken,
  // The new text was pasted and the program did not tell in time whether it took it: it may
  // have, or may yet.
  unknown,
};

// The controller's view of the refine panel. Main thread only.
class RefinePresenter {
public:
  using ApplyAction = std::function<ApplyOutcome(const std::string &refined)>;
  using CopyAction = std::function<void(const std::string &refined)>;
  // Names one opened panel.
  using PanelToken = std::uint64_t;

  virtual ~RefinePresenter() = default;
  // Closes any open panel and opens a new one in its loading state; returns its token.
  virtual PanelToken show(ApplyAction onApply, CopyAction onCopy) = 0;
  // Shows `text` in the panel `token` names and ends its loading state; nothing when that
  // panel has been closed or replaced meanwhile.
  virtual void showResult(const std::string &text, PanelToken token) = 0;
  // The end of an Apply that said pending, for the panel `token` names: applied closes it,
  // anything else leaves it open with the text and says why; nothing when that panel has been
  // closed or replaced meanwhile.
  virtual void showApplyOutcome(ApplyOutcome outcome, PanelToken token) = 0;
};

} // namespace murmurquill
