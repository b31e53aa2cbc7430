/*
 * Builds the text of a network-error exception and keeps its code. Each code maps to a fixed
 * English sentence. A non-empty detail, passed through boundedMessage, is appended in parentheses.
 */
#include "platform/net/UrlError.hpp"

#include "platform/text/Excerpt.hpp"

namespace platform {

namespace {

// An empty detail leaves the description bare: cannotFindHost with "" gives only the hostname
// sentence, with no empty parentheses.
std::string composeMessage(UrlError::Code code, const std::string &detail) {
  std::string text = UrlError::description(code);
  if (!detail.empty()) {
    // The detail may quote outside text (a URL, a server's words): bounded and shown safely.
    text += " (" + boundedMessage(detail) + ")";
  }
  return text;
}

} // namespace

// The message must be composed before the base is built, because std::runtime_error takes it only
// at construction.
UrlError::UrlError(Code code, const std::string &detail)
    : std::runtime_error(composeMessage(code, detail)), code_(code) {}

std::string UrlError::description(Code code) {
  switch (code) {
  case Code::cancelled:
    return "cancelled";
  case Code::badURL:
    return "bad URL";
  case Code::timedOut:
    return "The request timed out.";
  case Code::unsupportedURL:
    return "unsupported URL";
  case Code::cannotFindHost:
    return "A server with the specified hostname could not be found.";
  case Code::cannotConnectToHost:
    return "Could not connect to the server.";
  case Code::networkConnectionLost:
    return "The network connection was lost.";
  case Code::httpTooManyRedirects:
    return "too many HTTP redirects";
  case Code::resourceUnavailable:
    return "The requested resource is unavailable.";
  case Code::badServerResponse:
    return "The server returned a response that could not be read.";
  case Code::notConnectedToInternet:
    return "The Internet connection appears to be offline.";
  case Code::secureConnectionFailed:
    return "An SSL error has occurred and a secure connection to the server cannot be made.";
  // unknown, and any value the switch does not list, falls through to the generic sentence below.
  case Code::unknown:
    break;
  }
  return "An unknown network error occurred.";
}

} // namespace platform
