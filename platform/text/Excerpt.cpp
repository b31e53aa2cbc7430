#include "platform/text/Excerpt.hpp"

#include <vector>

#include "platform/text/Utf8.hpp"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendByteEscape(std::string &out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void appendScalarEscape(std::string &out, char32_t scalar) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(scalar >> shift) & 0x0F];
  }
}

// Characters a terminal or a log viewer would act on rather than show: C1 controls, and the
// format characters that reorder the text around them or break its line.
bool actsOnDisplay(char32_t scalar) {
  return (scalar >= 0x80 && scalar <= 0x9F) || scalar == 0x061C || scalar == 0x200E ||
         scalar == 0x200F || (scalar >= 0x2028 && scalar <= 0x202E) ||
         (scalar >= 0x2066 && scalar <= 0x2069);
}

// Appends the character that starts at `at` as a message shows it and returns its length in
// `text`. Printable characters show as themselves; tab, line feed and carriage return as "\t",
// "\n" and "\r"; other C0 controls, DEL and bytes that are not UTF-8 as "\xNN"; C1 controls
// and reordering or line-breaking format characters as "\uNNNN".
std::size_t appendShown(std::string &out, std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) {
    if (first == '\t' || first == '\n' || first == '\r') {
      out += '\\';
      out += first == '\t' ? 't' : first == '\n' ? 'n' : 'r';
    } else if (first < 0x20 || first == 0x7F) {
      appendByteEscape(out, first);
    } else {
      out += static_cast<char>(first);
    }
    return 1;
  }
  std::size_t next = at;
  const char32_t scalar = nextScalar(text, next);
  const std::size_t length = next - at;
  if (length == 1) { // a lead byte with no valid sequence after it, or a stray continuation
    appendByteEscape(out, first);
  } else if (actsOnDisplay(scalar)) {
    appendScalarEscape(out, scalar);
  } else {
    out.append(text.substr(at, length));
  }
  return length;
}

// The shown form of the longest start of `text` whose shown form is at most `budget` bytes;
// `consumed` is how many bytes of `text` it covers. Reads no further than it shows.
std::string shownHead(std::string_view text, std::size_t budget, std::size_t &consumed) {
  std::string shown;
  std::string piece;
  consumed = 0;
  while (consumed < text.size()) {
    piece.clear();
    const std::size_t length = appendShown(piece, text, consumed);
    if (shown.size() + piece.size() > budget) {
      break;
    }
    shown += piece;
    consumed += length;
  }
  return shown;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The shown form of the longest end of `text` whose shown form is at most `budget` bytes,
// starting on a character. Every byte shows as at least one, so only the last `budget` bytes
// are read.
std::string shownTail(std::string_view text, std::size_t budget) {
  std::size_t start = text.size() > budget ? text.size() - budget : 0;
  for (int step = 0;
       step < 3 && start > 0 && start < text.size() && isContinuationByte(text[start]); ++step) {
    ++start;
  }
  std::vector<std::string> pieces;
  for (std::size_t at = start; at < text.size();) {
    std::string piece;
    at += appendShown(piece, text, at);
    pieces.push_back(std::move(piece));
  }
  std::size_t size = 0;
  std::size_t first = pieces.size();
  while (first > 0 && size + pieces[first - 1].size() <= budget) {
    size += pieces[--first].size();
  }
  std::string shown;
  shown.reserve(size);
  for (std::size_t i = first; i < pieces.size(); ++i) {
    shown += pieces[i];
  }
  return shown;
}

std::string sizeNote(std::size_t bytes) { return "(" + std::to_string(bytes) + " bytes)"; }

} // namespace

std::string excerpt(std::string_view text) {
  std::size_t consumed = 0;
  std::string shown = shownHead(text, kExcerptBytes, consumed);
  if (consumed == text.size()) {
    return shown;
  }
  return shown + "... " + sizeNote(text.size());
}

std::string boundedMessage(std::string_view message) {
  std::size_t consumed = 0;
  std::string whole = shownHead(message, kMessageBytes, consumed);
  if (consumed == message.size()) {
    return whole;
  }
  const std::size_t half = kMessageBytes / 2 - 32;
  std::string head = shownHead(message, half, consumed);
  return head + "... " + sizeNote(message.size()) + " ..." +
         shownTail(message.substr(consumed), half);
}

} // namespace platform
