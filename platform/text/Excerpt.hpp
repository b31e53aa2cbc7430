#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Outside data quoted in messages (a file name from a hub listing, an option value, the token a
// JSON parser stopped at) can be megabytes long; a message carries only a short excerpt of it.
//
// Both helpers show what could act on a terminal or a log viewer as visible escapes, never raw:
// tab, line feed and carriage return as "\t", "\n" and "\r"; other C0 controls, DEL and bytes
// that are not UTF-8 as "\xNN" (such as "\x1B" for ESC, "\xFF" for a stray byte); C1
// controls and the format characters that reorder text or break its line (bidirectional
// marks, embeddings, overrides and isolates, U+2028, U+2029) as "\uNNNN" (such as "\u202E").
// Everything else shows as itself. Cuts fall between characters, and neither helper reads
// more of a long text than it shows.

// The most bytes an excerpt's shown text takes (before the size note of a cut text).
constexpr std::size_t kExcerptBytes = 64;

// The start of `text` shown as above in at most kExcerptBytes bytes; a cut text ends with
// "... (N bytes)", N the size of the whole text.
std::string excerpt(std::string_view text);

// `message` shown as above when that takes at most kMessageBytes bytes; otherwise its shown
// start and end around "... (N bytes) ...", at most kMessageBytes bytes in all.
constexpr std::size_t kMessageBytes = 512;
std::string boundedMessage(std::string_view message);

} // namespace platform
