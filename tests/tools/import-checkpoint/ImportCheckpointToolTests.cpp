// The import-checkpoint program run as a child process: what it says of a source that is no
// checkpoint, of a checkpoint that came without the tokenizer files its help promises, and when
// memory runs out.

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/wait.h>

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

} // namespace
