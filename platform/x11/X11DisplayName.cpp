/*
 * Reduces an X display name to one spelling per server so that names can be compared. The local
 * socket path is handled first, then the text is split at its last colon into an optional
 * protocol, a host, a display number and an optional screen. A name that fails any check comes
 * back unchanged. Otherwise the result is the lowercased host, dropped when it is local, plus ":"
 * and the display number without its screen or leading zeros.
 */
#include "platform/x11/X11DisplayName.hpp"

#include "platform/text/Ascii.hpp"

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// Display and screen numbers longer than this are not numbers Xlib would accept.
constexpr std::size_t kMaxDigits = 9;

bool allDigits(std::string_view text) {
  return !text.empty() && text.size() <= kMaxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number without its leading zeros (":07" is display 7).
std::string plainNumber(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  // All zeros, as in ":000", find no other digit and give "0".
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

bool isLocalHost(const std::string &host, const std::string &thisHost) {
  return host.empty() || host == "unix" || host == "localhost" || host == "127.0.0.1" ||
         host == "::1" || host == "[::1]" ||
         (!thisHost.empty() && host == asciiLowercase(thisHost));
}

} // namespace

std::string x11ServerOfDisplay(const std::string &display, const std::string &thisHost) {
  constexpr std::string_view kSocketPath = "/tmp/.X11-unix/X";
  if (display.rfind(kSocketPath, 0) == 0) {
    const std::string_view number = std::string_view(display).substr(kSocketPath.size());
    return allDigits(number) ? ":" + plainNumber(number) : display;
  }
  const auto colon = display.rfind(':');
  // An empty name has no colon and returns here, before front() is read.
  if (colon == std::string::npos || display.front() == '/') {
    return display;
  }
  std::string_view host = std::string_view(display).substr(0, colon);
  std::string_view protocol;
  // Only the first slash splits, so "tcp/localhost" gives protocol "tcp" and host "localhost".
  if (const auto slash = host.find('/'); slash != std::string_view::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  // "host::0" is a DECnet name: no longer in use, and not one this function knows.
  if (!host.empty() && host.back() == ':') {
    return display;
  }
  std::string_view number = std::string_view(display).substr(colon + 1);
  // The screen must be digits too, but it is then dropped: ":0.x" stays unchanged, while ":0.1"
  // gives ":0".
  if (const auto dot = number.find('.'); dot != std::string_view::npos) {
    if (!allDigits(number.substr(dot + 1))) {
      return display;
    }
    number = number.substr(0, dot);
  }
  if (!allDigits(number)) {
    return display;
  }
  const std::string lowerHost = asciiLowercase(host);
  const bool local = protocol == "unix" || protocol == "local" || isLocalHost(lowerHost, thisHost);
  // For example, "tcp/Localhost:07.1" gives protocol "tcp", host "localhost" (which is local) and
  // number "07", so the result is ":7".
  return (local ? std::string() : lowerHost) + ":" + plainNumber(number);
}

} // namespace platform
