/*
 * Decodes and encodes UTF-8 through one private decoder, decodeAt, which the validator, the
 * repairer, the scalar stepper, the boundary scan and the UTF-16 converter all share, so they
 * judge a byte sequence the same way. decodeAt checks each continuation byte against the range
 * Unicode allows after its lead byte, so overlong forms, surrogates and values past U+10FFFF fail
 * at the first byte that rules them out. The converters write into buffers sized ahead of time,
 * and the encoders turn any value they cannot represent into U+FFFD.
 */
#include "platform/text/Utf8.hpp"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`. On success returns true with the scalar and its length. On an
// ill-formed sequence returns false with `length` set to the maximal subpart (at least 1): the
// longest prefix that could still have begun a well-formed sequence (Unicode Table 3-7).
bool decodeAt(std::string_view s, std::size_t i, char32_t &scalar, std::size_t &length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    scalar = b0;
    length = 1;
    return true;
  }
  std::size_t need;
  // lo and hi bound only the first continuation byte. After E0, ED, F0 and F4 they narrow it to
  // shut out overlong forms, surrogates and values above U+10FFFF. For example, E0 80 80 fails at
  // k = 1 with length 1, because 0x80 is below 0xA0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;
    else if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    scalar = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;
    else if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    // Lead bytes C0, C1 and F5 to FF, and a lone continuation byte, can begin no well-formed
    // sequence, so the maximal subpart is that one byte.
    length = 1;
    return false;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A sequence cut off by the end of the text reports the bytes it had. E2 82 at the end gives
    // length 2, so the repair writes one U+FFFD for both bytes.
    if (i + k >= s.size()) {
      length = k;
      return false;
    }
    const unsigned char b = byte(i + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) {
      length = k;
      return false;
    }
    scalar = (scalar << 6) | (b & 0x3F);
  }
  length = need + 1;
  return true;
}

} // namespace

void appendUtf8(std::string &out, char32_t c) {
  // Surrogates and out-of-range values have no UTF-8 form, so they are written as U+FFFD's three
  // bytes.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendRepairedUtf8(std::string &out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy well-formed stretches in one go; only the faulty spots are rewritten.
    const std::size_t start = i;
    char32_t scalar;
    std::size_t length;
    // When the loop stops early, `length` still holds the failing call's maximal subpart. The step
    // after the append uses it to skip that whole subpart behind one U+FFFD.
    while (i < bytes.size() && decodeAt(bytes, i, scalar, length))
      i += length;
    out.append(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      appendUtf8(out, kReplacement);
      i += length;
    }
  }
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendRepairedUtf8(out, bytes);
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t scalar;
  std::size_t length;
  while (i < bytes.size()) {
    if (!decodeAt(bytes, i, scalar, length))
      return false;
    i += length;
  }
  return true;
}

char32_t nextScalar(std::string_view text, std::size_t &offset) {
  char32_t scalar;
  std::size_t length;
  if (decodeAt(text, offset, scalar, length)) {
    offset += length;
    return scalar;
  }
  // Steps one byte on a bad sequence, not over the maximal subpart. So E2 82 41 reads as U+FFFD,
  // U+FFFD, then 'A'.
  offset += 1;
  return kReplacement;
}

std::size_t scalarStartAtOrBefore(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) {
    return text.size();
  }
  const auto isContinuation = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A lead byte sits at most three bytes before any continuation byte of its sequence, so the walk
  // stops there. Over a run of stray continuation bytes it returns a continuation byte itself,
  // matching nextScalar's one-byte steps.
  const std::size_t lowest = offset >= 3 ? offset - 3 : 0;
  while (offset > lowest && isContinuation(offset)) {
    --offset;
  }
  return offset;
}

std::u16string toUtf16(std::string_view utf8) {
  // Never more units than bytes: sized once, written in place, then cut to length.
  std::u16string out(utf8.size(), u'\0');
  char16_t *next = out.data();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto first = static_cast<unsigned char>(utf8[i]);
    // ASCII is copied without calling the decoder.
    if (first < 0x80) {
      *next++ = first;
      ++i;
      continue;
    }
    char32_t c;
    std::size_t length;
    if (!decodeAt(utf8, i, c, length))
      c = kReplacement;
    // On failure `length` is the maximal subpart, so each subpart becomes a single U+FFFD here,
    // unlike in nextScalar.
    i += length;
    if (c < 0x10000) {
      *next++ = static_cast<char16_t>(c);
    } else {
      // Above U+FFFF the scalar splits into a surrogate pair. U+1F600 gives 0xF600, so the units
      // are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      c -= 0x10000;
      *next++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *next++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  // Trims the unused tail. ASCII fills one unit per byte, while multibyte sequences and pairs take
  // fewer units than bytes.
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  // Sized exactly first (a surrogate pair's units make four bytes, any other unit at most
  // three), so the text is written in place with one allocation or none.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
               utf16[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one makes one four-byte character, and the low unit is
      // skipped. A lone surrogate falls to the last case, since its U+FFFD also takes three bytes.
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  std::string out(bytes, '\0');
  char *next = out.data();
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c < 0x80) {
      *next++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement; // a lone surrogate
    }
    // Each branch writes all but the last byte, which the shared line after the branches appends.
    if (c < 0x800) {
      *next++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *next++ = static_cast<char>(0xE0 | (c >> 12));
      *next++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *next++ = static_cast<char>(0xF0 | (c >> 18));
      *next++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *next++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *next++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void scalarBoundaries(std::string_view text, std::vector<std::size_t> &boundaries) {
  boundaries.clear();
  // Empty text stays at {0}. Otherwise each step of nextScalar adds one offset, and the last one
  // is text.size().
  boundaries.push_back(0);
  std::size_t offset = 0;
  while (offset < text.size()) {
    nextScalar(text, offset);
    boundaries.push_back(offset);
  }
}

} // namespace platform
