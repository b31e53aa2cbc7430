// Documents the hub layer reads whole (downloaded JSON, metadata sidecars, chat templates): one
// bounded reader for all of them.

#include "DeduveCore/Hub/HubApi.hpp"
#include "DeduveCore/Hub/HubClientError.hpp"
#include "DeduveCore/Hub/TextFile.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace deduve {
namespace {

std::string refusal(const std::function<void()> &read) {
  try {
    read();
  } catch (const std::exception &error) {
    return error.what();
  }
  return "nothing thrown";
}

TEST(TextFileTest, ReadsWithinTheBoundAndRefusesWhatIsNotASmallRegularFile) {
  mqtest::TempDir dir;
  EXPECT_EQ(readWholeFile(dir.write("small.json", "{\"a\": 1}")), "{\"a\": 1}");
  EXPECT_EQ(readWholeFile(dir.write("empty.json", "")), "");

  // A sparse file one byte over the bound: refused, not read into memory whole.
  const auto large = dir.write("tokenizer.json", "");
  std::filesystem::resize_file(large, kMaxWholeFileBytes + 1);
  EXPECT_EQ(refusal([&] { readWholeFile(large); }),
            "The file \"tokenizer.json\" couldn't be read: it is larger than 67108864 bytes.");
  // The documents read through it are refused the same way.
  try {
    HubApi::configuration(large);
    ADD_FAILURE() << "a document over the bound was read";
  } catch (const Hub::HubClientError &error) {
    EXPECT_NE(std::string(error.what()).find("larger than 67108864 bytes"), std::string::npos)
        << error.what();
  }

  // A FIFO would block a plain read until something writes to it.
  const auto fifo = dir / "config.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refusal([&] { readWholeFile(fifo); }), "The file \"config.json\" couldn't be opened.");
  EXPECT_EQ(refusal([&] { readWholeFile(dir.path()); }),
            "The file \"" + dir.path().filename().string() + "\" couldn't be opened.");
  EXPECT_EQ(refusal([&] { readWholeFile(dir / "absent.json"); }),
            "The file \"absent.json\" couldn't be opened.");
}

} // namespace
} // namespace deduve
