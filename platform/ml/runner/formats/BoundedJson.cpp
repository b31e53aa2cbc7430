/*
 * Parses JSON within caller limits, with nesting never deeper than kMaxJsonNesting, and puts a
 * JSON value into words for error messages.
 */
#include "platform/ml/runner/formats/BoundedJson.hpp"

#include "platform/text/Excerpt.hpp"

#include <algorithm>

namespace platform::runner {

nlohmann::json parseBoundedJson(std::string_view text, JsonLimits limits) {
  // A deeper limit from the caller is lowered to the cap, and a shallower one is kept.
  limits.maxDepth = std::min(limits.maxDepth, kMaxJsonNesting);
  return parseJsonWithinLimits(text, limits);
}

std::string describeJson(const nlohmann::json &value) {
  switch (value.type()) {
  case nlohmann::json::value_t::string:
    return "the string \"" + platform::excerpt(value.get_ref<const std::string &>()) + "\"";
  case nlohmann::json::value_t::number_integer:
    return "the number " + std::to_string(value.get<std::int64_t>());
  case nlohmann::json::value_t::number_unsigned:
    return "the number " + std::to_string(value.get<std::uint64_t>());
  case nlohmann::json::value_t::number_float:
    return "the number " + std::to_string(value.get<double>());
  case nlohmann::json::value_t::boolean:
    return value.get<bool>() ? "true" : "false";
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::array:
    // Arrays give their element count, e.g. "an array of 3"; objects give no count.
    return "an array of " + std::to_string(value.size());
  case nlohmann::json::value_t::object:
    return "an object";
  default:
    return "a " + std::string(value.type_name());
  }
}

} // namespace platform::runner
