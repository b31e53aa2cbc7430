#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mqtest {

// A table case's label as Google Test accepts it in a test's name (letters, digits and
// underscores), so that one case can be run by its name: other characters become underscores.
inline std::string caseName(std::string_view label) {
  std::string name;
  for (const char c : label) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += kept ? c : '_';
  }
  return name.empty() ? std::string("_") : name;
}

// Names each case after its `name` member.
struct ByName {
  template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return caseName(info.param.name);
  }
};

// Names each case after its number ("minus1" for -1), where the number is the case itself.
struct ByNumber {
  template <class Number> std::string operator()(const testing::TestParamInfo<Number> &info) const {
    return info.param < 0 ? "minus" + std::to_string(-info.param) : std::to_string(info.param);
  }
};

} // namespace mqtest
