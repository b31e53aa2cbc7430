/*
 * Checks that availableDiskSpace gives a value for an existing folder or file, and an empty
 * optional for a path under a missing folder.
 */
#include "platform/system/DiskSpace.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(DiskSpaceTest, AnswersForAFolderOrFileThatExistsAndNothingOtherwise) {
  mqtest::TempDir dir;
  const auto file = dir.write("file.bin", "bytes");
  EXPECT_TRUE(platform::availableDiskSpace(dir.path()).has_value());
  EXPECT_TRUE(platform::availableDiskSpace(file).has_value());
  EXPECT_FALSE(platform::availableDiskSpace(dir / "missing" / "folder").has_value());
}

} // namespace
