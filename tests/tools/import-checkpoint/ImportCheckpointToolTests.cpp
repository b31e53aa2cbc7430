// The import-checkpoint program run as a child process: what it says of a source that is no
// checkpoint, of a checkpoint that came without the tokenizer files its help promises, when
// memory runs out, and how it shares a destination's lock with another user.

#include "tests/support/FirstLine.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs `command` in `folder`; returns the exit status, with standard output and error in files
// there.
int run(const fs::path &folder, const std::string &command) {
  const std::string line =
      "cd '" + folder.string() + "' && " + command + " >stdout.txt 2>stderr.txt";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int import(const fs::path &folder, const std::string &arguments) {
  return run(folder, std::string("'") + MQ_IMPORT_CHECKPOINT_TOOL + "' " + arguments);
}

void makeCheckpoint(const fs::path &folder, const std::string &name) {
  ASSERT_EQ(run(folder,
                std::string("'") + MQ_MAKE_TEST_MODEL_TOOL + "' " + name + " --layout checkpoint"),
            0);
}

struct SourceCase {
  std::string name;
  std::string source;
  std::string error; // the whole of standard error
};
void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.name; }

class ImportSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(ImportSourceTest, IsRefusedSayingWhatItIs) {
  const SourceCase &c = GetParam();
  mqtest::TempDir folder;
  fs::create_directories(folder / "empty");
  folder.write("file", "not a folder");
  EXPECT_EQ(import(folder.path(), c.source + " imported"), 1);
  EXPECT_EQ(mqtest::TempDir::read(folder / "stderr.txt"), c.error);
  EXPECT_FALSE(fs::exists(folder / "imported"));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportSourceTest,
    testing::Values(SourceCase{"Missing", "nowhere",
                               "import-checkpoint: nowhere: no such folder\n"},
                    SourceCase{"AFile", "file", "import-checkpoint: file: not a folder\n"},
                    SourceCase{"AFolderWithoutACheckpoint", "empty",
                               "import-checkpoint: empty: holds no checkpoint (config.json and "
                               "model.safetensors)\n"}),
    [](const testing::TestParamInfo<SourceCase> &info) { return info.param.name; });

// The help promises the tokenizer files: a checkpoint without them is imported, and the user
// is told none were written; those it has are named among the files written.
TEST(ImportCheckpointToolTest, SaysWhichTokenizerFilesItWroteAndWhenThereWereNone) {
  mqtest::TempDir folder;
  makeCheckpoint(folder.path(), "checkpoint");
  ASSERT_EQ(import(folder.path(), "checkpoint bare"), 0);
  EXPECT_EQ(mqtest::TempDir::read(folder / "stdout.txt"),
            "Wrote MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc to "
            "bare\n");
  EXPECT_EQ(mqtest::TempDir::read(folder / "stderr.txt"),
            "import-checkpoint: checkpoint holds no tokenizer files (tokenizer.json and its "
            "companions), so none were written; the engine downloads the tokenizer when it loads "
            "these models\n");

  folder.write("checkpoint/tokenizer.json", "{}");
  folder.write("checkpoint/tokenizer_config.json", "{}");
  ASSERT_EQ(import(folder.path(), "checkpoint full"), 0);
  EXPECT_EQ(mqtest::TempDir::read(folder / "stdout.txt"),
            "Wrote MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, TextDecoder.mlmodelc, "
            "tokenizer.json and tokenizer_config.json to full\n");
  EXPECT_EQ(mqtest::TempDir::read(folder / "stderr.txt"), "");
  EXPECT_TRUE(fs::exists(folder / "full/tokenizer.json"));
}

// Memory that runs out part way (here every allocation over 32 KiB is refused, as one is when
// memory runs out) is reported as such, and the import leaves nothing behind.
TEST(ImportCheckpointToolTest, SaysWhenMemoryRunsOut) {
  mqtest::TempDir folder;
  makeCheckpoint(folder.path(), "checkpoint");
  // The sanitizers' runtime normally insists on coming first; the preloaded allocator must.
  const std::string refusing = std::string("LD_PRELOAD='") + MQ_REFUSING_ALLOCATOR +
                               "' MQ_REFUSE_ALLOCATIONS_OVER=32768 "
                               "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
  EXPECT_EQ(
      run(folder.path(), refusing + "'" + MQ_IMPORT_CHECKPOINT_TOOL + "' checkpoint imported"), 1);
  EXPECT_EQ(mqtest::TempDir::read(folder / "stderr.txt"),
            "import-checkpoint: not enough memory to import the checkpoint\n");
  EXPECT_FALSE(fs::exists(folder / "imported"));
}

using mqtest::firstLine;

// Another user's import into a shared sticky folder (as /tmp): its lock file, made by that
// user, is waited for while that import runs and taken once its holder is gone (killed), by an
// import run as a second user. The lock file stays: in a sticky folder only its owner may
// remove it.
struct OtherUsersLockCase {
  std::string name;
  bool held; // the other user's import is still running
};
void PrintTo(const OtherUsersLockCase &c, std::ostream *out) { *out << c.name; }

class OtherUsersLockTest : public testing::TestWithParam<OtherUsersLockCase> {};

TEST_P(OtherUsersLockTest, IsSharedByWhoeverWritesTheFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "runs the import as a second user, which only root can";
  }
  constexpr uid_t kOwner = 1;        // the other user, who left the lock
  constexpr uid_t kImporter = 65534; // the user who imports now
  mqtest::TempDir folder;
  makeCheckpoint(folder.path(), "checkpoint");
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::create_directories(folder / "shared");
  fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
  const fs::path lock = folder / "shared/imported.import-lock";
  const int made = ::open(lock.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0644);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::fchown(made, kOwner, kOwner), 0);
  if (GetParam().held) {
    ASSERT_EQ(::flock(made, LOCK_EX | LOCK_NB), 0);
  }

  const std::string command =
      "cd '" + folder.path().string() + "' && setpriv --reuid=" + std::to_string(kImporter) +
      " --regid=" + std::to_string(kImporter) + " --clear-groups '" + MQ_IMPORT_CHECKPOINT_TOOL +
      "' checkpoint shared/imported 2>&1 >/dev/null";
  FILE *said = ::popen(command.c_str(), "r");
  ASSERT_NE(said, nullptr);
  std::string output;
  char line[4096];
  if (GetParam().held) {
    // The other import is let go only once this one says it waits.
    output = firstLine(said);
    EXPECT_EQ(output, "import-checkpoint: another import into shared/imported is under way; "
                      "waiting for it to finish\n");
  }
  ::close(made);
  while (std::fgets(line, sizeof line, said) != nullptr) {
    output += line;
  }
  const int status = ::pclose(said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(fs::exists(folder / "shared/imported/TextDecoder.mlmodelc/model.json")) << output;
  struct stat imported {};
  ASSERT_EQ(::stat((folder / "shared/imported").c_str(), &imported), 0);
  EXPECT_EQ(imported.st_uid, kImporter);
  EXPECT_TRUE(fs::is_regular_file(lock));
}

INSTANTIATE_TEST_SUITE_P(Holders, OtherUsersLockTest,
                         testing::Values(OtherUsersLockCase{"Killed", false},
                                         OtherUsersLockCase{"Running", true}),
                         [](const testing::TestParamInfo<OtherUsersLockCase> &info) {
                           return info.param.name;
                         });

} // namespace
