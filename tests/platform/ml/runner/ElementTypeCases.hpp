#pragma once

#include "platform/ml/runner/formats/SafeTensorsFile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mqtest {

// Every element type a checkpoint's weights come in, for the tables run over each.
inline auto everyElementType() {
  using Type = platform::runner::SafeTensorsFile::ElementType;
  return ::testing::Values(Type::float16, Type::float32, Type::bfloat16);
}

// Names a table's case after its element type.
struct ByElementType {
  std::string operator()(
      const ::testing::TestParamInfo<platform::runner::SafeTensorsFile::ElementType> &info) const {
    using Type = platform::runner::SafeTensorsFile::ElementType;
    switch (info.param) {
    case Type::float16:
      return "float16";
    case Type::float32:
      return "float32";
    case Type::bfloat16:
      return "bfloat16";
    }
    return "unknown";
  }
};

} // namespace mqtest
