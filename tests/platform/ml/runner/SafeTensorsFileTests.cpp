// Byte ranges of a safetensors file's tensors, checked against each other when it is opened.

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/formats/SafeTensorsFile.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace {

using platform::runner::SafeTensorsFile;

// A safetensors file with `header` (the JSON text) and `dataBytes` zero bytes of data.
void writeSafeTensors(const std::filesystem::path &path, const std::string &header,
                      std::size_t dataBytes) {
  // The first eight bytes hold the header's length as a little-endian 64-bit integer: byte i takes
  // bits 8i to 8i+7, so a 90-byte header gives the byte 90 followed by seven zero bytes.
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] =
        static_cast<char>((static_cast<std::uint64_t>(header.size()) >> (8 * i)) & 0xff);
  }
  // The data section begins right after the header, and data_offsets are counted from its first
  // byte.
  bytes += header;
  // dataBytes has to reach the largest end in data_offsets, for example 16 for a range of [8, 16].
  bytes.append(dataBytes, '\0');
  // trunc lets each case rewrite the same path in full, and the temporary stream is closed at the
  // end of this statement, before refusalOf opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The refusal opening the file gives, or nothing when it opens.
std::optional<std::string> refusalOf(const std::filesystem::path &path) {
  try {
    // Constructing the file is the whole check: only an MLModelError counts as a refusal, and any
    // other exception leaves the test.
    const SafeTensorsFile file(path);
    return std::nullopt;
  } catch (const platform::MLModelError &error) {
    return std::string(error.what());
  }
}

TEST(SafeTensorsFileTest, TensorsThatShareBytesAreRefused) {
  struct Case {
    const char *name;
    const char *header;
    std::size_t dataBytes;
    const char *refusal; // text the refusal holds; null when the file opens
  };
  // The expected text names the range that starts first, whatever the header's order. Ends are
  // exclusive, so [0, 8] and [8, 16] only touch. Zero-length ranges such as [4, 4] hold no byte
  // even inside [0, 8], so they are accepted.
  const Case cases[] = {
      {"two tensors at one offset",
       R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
       R"("b":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})",
       8, "tensors a [0, 8] and b [0, 8] share bytes"},
      {"a tensor inside another",
       R"({"outer":{"dtype":"F32","shape":[4],"data_offsets":[0,16]},)"
       R"("inner":{"dtype":"F16","shape":[2],"data_offsets":[4,8]}})",
       16, "tensors outer [0, 16] and inner [4, 8] share bytes"},
      {"ranges that overlap in part, listed out of order",
       R"({"late":{"dtype":"F32","shape":[2],"data_offsets":[4,12]},)"
       R"("early":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})",
       12, "tensors early [0, 8] and late [4, 12] share bytes"},
      {"adjacent ranges",
       R"({"b":{"dtype":"F32","shape":[2],"data_offsets":[8,16]},)"
       R"("a":{"dtype":"F16","shape":[4],"data_offsets":[0,8]}})",
       16, nullptr},
      {"empty tensors hold no bytes",
       R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
       R"("e":{"dtype":"F32","shape":[0],"data_offsets":[4,4]},)"
       R"("f":{"dtype":"F16","shape":[3,0],"data_offsets":[4,4]}})",
       8, nullptr},
  };
  mqtest::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses one path, which is safe because writeSafeTensors truncates it.
    const auto path = dir / "weights.safetensors";
    writeSafeTensors(path, c.header, c.dataBytes);
    const auto refusal = refusalOf(path);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      // This must pass before the refusal is dereferenced, and a failure here ends the whole test,
      // so later cases do not run.
      ASSERT_TRUE(refusal.has_value());
      // A substring match lets the message carry more context around the tensor names and ranges.
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
  }
}

} // namespace
