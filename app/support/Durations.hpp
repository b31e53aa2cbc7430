#pragma once

#include <chrono>

namespace murmurquill {

// `seconds` (a setting's or an option's fractional seconds) as the executors' duration.
inline std::chrono::nanoseconds secondsDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

} // namespace murmurquill
