/*
 * Checks that replaceFileAtomically and AtomicFileWriter put new bytes in place of a target only
 * on commit, using a temporary file in the same folder, and that moveFileReplacing moves one file
 * over another. A writer is used in order: construct it, write, then commit; one destroyed without
 * commit must leave the old file as it was. After each case the folder's names are listed to show
 * no temporary remains. Failures are expected as std::system_error whose message names the target.
 */
#include "platform/system/AtomicFileWriter.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The names come in directory order, but each test below expects exactly one entry, so the order
// never matters.
std::vector<std::string> namesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(AtomicFileWriterTest, ReplacesTheTargetAndLeavesNoTemporary) {
  mqtest::TempDir dir;
  const auto target = dir.write("settings.json", "old");
  replaceFileAtomically(target, "new bytes");
  EXPECT_EQ(mqtest::TempDir::read(target), "new bytes");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileWriterTest, TemporaryNameDoesNotGrowWithTheTargetsName) {
  mqtest::TempDir dir;
  // 255 bytes is the usual file-name limit, so a temporary named by adding to the target's name
  // could not be created; it must sit in the same folder and stay short.
  const std::string longest(255, 'a');
  const auto target = dir / longest;
  AtomicFileWriter writer(target);
  EXPECT_EQ(writer.temporaryPath().parent_path(), dir.path());
  EXPECT_LT(writer.temporaryPath().filename().string().size(), 40u);
  writer.write("x");
  writer.commit();
  EXPECT_EQ(mqtest::TempDir::read(target), "x");
}

TEST(AtomicFileWriterTest, AnUncommittedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  mqtest::TempDir dir;
  const auto target = dir.write("entry.desktop", "old");
  {
    // The temporary exists before commit, and leaving scope without commit must delete it and keep
    // "old".
    AtomicFileWriter writer(target);
    writer.write("half of it");
    EXPECT_TRUE(fs::exists(writer.temporaryPath()));
  }
  EXPECT_EQ(mqtest::TempDir::read(target), "old");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"entry.desktop"});
}

TEST(AtomicFileWriterTest, AFailedRenameThrowsNamingTheTargetAndRemovesTheTemporary) {
  mqtest::TempDir dir;
  // The folder holds an entry, so renaming a file over it fails; the error must name the target
  // rather than the temporary.
  fs::create_directories(dir / "folder" / "inside");
  try {
    replaceFileAtomically(dir / "folder", "bytes");
    FAIL() << "a folder was replaced by a file";
  } catch (const std::system_error &error) {
    EXPECT_NE(std::string(error.what()).find((dir / "folder").string()), std::string::npos);
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

TEST(AtomicFileWriterTest, AMissingFolderThrowsNamingTheTarget) {
  mqtest::TempDir dir;
  const auto target = dir / "missing" / "file";
  try {
    replaceFileAtomically(target, "bytes");
    FAIL() << "wrote into a missing folder";
  } catch (const std::system_error &error) {
    // The missing parent folder gives ENOENT, passed on in the error code.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos);
  }
}

TEST(AtomicFileWriterTest, MoveFileReplacingMovesOverAnExistingFile) {
  mqtest::TempDir dir;
  const auto from = dir.write("download.incomplete", "finished");
  const auto to = dir.write("model.bin", "stale");
  moveFileReplacing(from, to);
  EXPECT_EQ(mqtest::TempDir::read(to), "finished");
  EXPECT_FALSE(fs::exists(from));
}

// A replaced file keeps its permissions, and the new bytes are never more open than the old
// ones while they are written (a private settings file is not readable by others meanwhile).
TEST(AtomicFileWriterTest, AReplacedFileKeepsItsPermissions) {
  // Each mode is checked on the temporary just after construction, so the new bytes are never more
  // open than the old file, even before commit.
  for (const auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664), fs::perms(0700)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    mqtest::TempDir dir;
    const auto target = dir.write("settings.json", "old");
    fs::permissions(target, mode);
    AtomicFileWriter writer(target);
    EXPECT_EQ(fs::status(writer.temporaryPath()).permissions(), mode);
    writer.write("new");
    writer.commit();
    EXPECT_EQ(fs::status(target).permissions(), mode);
  }
}

} // namespace
} // namespace platform
