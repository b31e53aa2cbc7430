#include "platform/system/InstanceLock.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLockTest, OneHolderAtATimeAndFreeOnceLetGo) {
  mqtest::TempDir dir;
  const fs::path file = dir / "runtime" / "app.lock";
  auto first = InstanceLock::tryAcquire(file);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isHeld());
  EXPECT_EQ(InstanceLock::tryAcquire(file), nullptr);

  first->release();
  EXPECT_FALSE(first->isHeld());
  auto second = InstanceLock::tryAcquire(file);
  ASSERT_NE(second, nullptr);
  second.reset();
  EXPECT_NE(InstanceLock::tryAcquire(file), nullptr);
}

// The kernel lets go of a killed holder's lock: nothing it left behind blocks the next start.
TEST(InstanceLockTest, AKilledHoldersLockDoesNotBlock) {
  mqtest::TempDir dir;
  const fs::path file = dir / "app.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto lock = InstanceLock::tryAcquire(file);
    const char byte = lock ? 'y' : 'n';
    [[maybe_unused]] const auto written = write(ready[1], &byte, 1);
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(InstanceLock::tryAcquire(file), nullptr);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(InstanceLock::tryAcquire(file), nullptr);
}

// The lock never changes what is in the file, and never follows a link put in its place.
TEST(InstanceLockTest, LeavesTheFileAsItIsAndRefusesALink) {
  mqtest::TempDir dir;
  const fs::path file = dir.write("app.lock", "left by someone");
  {
    auto lock = InstanceLock::tryAcquire(file);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(InstanceLock::tryAcquire(file), nullptr);
  }
  EXPECT_EQ(mqtest::TempDir::read(file), "left by someone");

  const fs::path target = dir.write("target.txt", "precious");
  const fs::path link = dir / "linked.lock";
  fs::create_symlink(target, link);
  EXPECT_THROW(InstanceLock::tryAcquire(link), InstanceLockError);
  EXPECT_EQ(mqtest::TempDir::read(target), "precious");
  const fs::path dangling = dir / "dangling.lock";
  fs::create_symlink(dir / "nothing-here", dangling);
  EXPECT_THROW(InstanceLock::tryAcquire(dangling), InstanceLockError);
  EXPECT_FALSE(fs::exists(dir / "nothing-here"));
}

TEST(InstanceLockTest, ANewFileIsTheUsersOnly) {
  mqtest::TempDir dir;
  const fs::path file = dir / "app.lock";
  const auto lock = InstanceLock::tryAcquire(file);
  ASSERT_NE(lock, nullptr);
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A FIFO or a device where the lock file should be is named for what it is, not refused with a
// bare "Invalid argument".
TEST(InstanceLockTest, SaysWhatStandsInTheLockFilesPlace) {
  mqtest::TempDir dir;
  const fs::path fifo = dir / "fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {{fifo, "a FIFO"},
                                                    {"/dev/null", "a character device"}};
  for (const auto &[path, kind] : cases) {
    try {
      InstanceLock::tryAcquire(path);
      ADD_FAILURE() << "locked " << path;
    } catch (const InstanceLockError &error) {
      EXPECT_EQ(std::string(error.what()), "cannot use the instance lock " + path.string() + ": " +
                                               kind + " is in its place, not a regular file");
    }
  }
}

// A missing $XDG_RUNTIME_DIR (and any folder on the way) is made the user's own, as the session
// would have made it; a folder already there keeps its mode, and a file in a folder's place is
// an error naming the lock.
TEST(InstanceLockTest, MissingFoldersAreTheUsersOnly) {
  mqtest::TempDir dir;
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0755));
  const fs::path file = dir / "shared" / "run" / "user" / "app.lock";
  const auto lock = InstanceLock::tryAcquire(file);
  ASSERT_NE(lock, nullptr);
  const auto modeOf = [](const fs::path &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  };
  EXPECT_EQ(modeOf(dir / "shared" / "run"), 0700u);
  EXPECT_EQ(modeOf(dir / "shared" / "run" / "user"), 0700u);
  EXPECT_EQ(modeOf(dir / "shared"), 0755u);

  dir.write("plain", "");
  try {
    InstanceLock::tryAcquire(dir / "plain" / "app.lock");
    ADD_FAILURE() << "a lock under a file was taken";
  } catch (const InstanceLockError &error) {
    EXPECT_NE(std::string(error.what()).find((dir / "plain" / "app.lock").string()),
              std::string::npos)
        << error.what();
  }
}

} // namespace
} // namespace platform
