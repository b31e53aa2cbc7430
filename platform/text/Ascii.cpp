/*
 * Byte-wise ASCII helpers that never consult the locale and leave bytes above 0x7F untouched.
 */
#include "platform/text/Ascii.hpp"

#include <algorithm>

namespace platform {

bool isAsciiWhitespace(char c) {
  return c != '\0' && kAsciiWhitespace.find(c) != std::string_view::npos;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string asciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char &c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The result views `text`, so it must not outlive text's storage. For example, "  ab \n" gives
// first = 2 and last = 3, so the result is "ab".
std::string_view trimmedAscii(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

} // namespace platform
