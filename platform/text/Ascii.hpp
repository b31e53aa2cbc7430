#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII-only text helpers for the protocol words, file extensions, hex digits and line formats
// the system reads: they look at single bytes, never at the process's locale, and leave every
// byte outside ASCII as it is (so UTF-8 text passes through unharmed).

// The blank characters of the C locale: space, tab, line feed, vertical tab, form feed and
// carriage return.
constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// True for the bytes of kAsciiWhitespace.
bool isAsciiWhitespace(char c);

// The value of one hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1 for any other byte.
int hexDigitValue(char c);

// `text` with 'A'-'Z' turned into 'a'-'z'; every other byte is kept.
std::string asciiLowercase(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` without the leading and trailing bytes that are among `characters` (by default the
// ASCII blanks); empty when it holds nothing else.
std::string_view trimmedAscii(std::string_view text,
                              std::string_view characters = kAsciiWhitespace);

} // namespace platform
