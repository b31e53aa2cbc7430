#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One representation of the pasteboard's contents: a type name and its bytes.
struct PasteboardItem {
  std::string type; // e.g. Pasteboard::plainTextType, "image/png"
  std::string data; // the bytes; UTF-8 for text types

  friend bool operator==(const PasteboardItem &, const PasteboardItem &) = default;
};

// Everything the pasteboard holds, one item per type, in the order written.
using PasteboardContents = std::vector<PasteboardItem>;

// The system's general pasteboard (the clipboard). Used on the main thread.
class Pasteboard {
public:
  // The type of plain UTF-8 text.
  static constexpr const char *plainTextType = "text/plain;charset=utf-8";

  virtual ~Pasteboard() = default;

  // A count that grows with every change of the owner of the contents (clearing included),
  // by this process or any other. Two equal readings mean nobody wrote in between.
  virtual std::int64_t changeCount() const = 0;
  // Empties the pasteboard and takes ownership; returns the new change count.
  virtual std::int64_t clearContents() = 0;
  // Adds `data` under `type` to the contents written since the last clear. False when the
  // platform refused the write (nothing was added).
  virtual bool setData(const std::string &type, const std::string &data) = 0;
  // The bytes held under `type`, absent when the pasteboard holds no such type.
  virtual std::optional<std::string> data(const std::string &type) const = 0;
  // Every item the pasteboard holds (empty when empty).
  virtual PasteboardContents contents() const = 0;
  // Every item the pasteboard holds, read to be written back after a paste: absent when they
  // could not be read whole (another program holds them and did not answer in time), as such
  // contents are unknown, not empty. Slower than contents() where it has to wait.
  virtual std::optional<PasteboardContents> contentsToKeep() const { return contents(); }

  // Gives back what the desktop's other selections held before this process lent them its
  // contents for a paste (X11's PRIMARY), unless another program took them since; the
  // contents themselves stay. Every clearContents() does this too.
  virtual void returnLentSelections() {}

  // A replacement of the selection by `replacement` is about to select text in the focused
  // program, which then holds the desktop's other selections (X11's PRIMARY) by this process's
  // doing: remembers what they hold now, to be given back by the next returnLentSelections() over
  // whatever that program left there, unless a third program took them in between (its selection
  // is the user's then). What could not be read is lost to the program's selection; a selection
  // the program leaves with no owner then holds `replacement`, the text now where it was.
  virtual void lendSelectionsToFocusedProgram(const std::string &replacement) {
    static_cast<void>(replacement);
  }

  // Whether the program a paste went to has taken what was written since the last clear (read
  // its contents, not only asked which types it holds, or had them typed), so the user's own
  // contents may come back without that program finding them instead of the paste. Platforms
  // that cannot tell answer true.
  virtual bool contentsTaken() const { return true; }

  // The program pasted into has not taken the contents, which stay for the user to paste by
  // hand: from now on a take by any program counts for contentsTaken(), and what programs took
  // before (one that reads every new clipboard, say) does not.
  virtual void countTakesByAnyProgram() {}

  bool setString(const std::string &text) { return setData(plainTextType, text); }
  std::optional<std::string> string() const { return data(plainTextType); }
};

} // namespace platform
