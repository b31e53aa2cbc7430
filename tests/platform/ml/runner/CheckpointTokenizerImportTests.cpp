// The tokenizer files an import copies: a disk that cannot take one says why in the system's
// words, and a tokenizer file the loader would refuse is the checkpoint's fault, said before
// anything is copied.

#include "platform/ml/CheckpointImport.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/system/FileContents.hpp"
#include "tests/support/FileSizeLimit.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/make-test-model/TestModelWriter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mqtest::TempDir;
using platform::runner::TestModelOptions;

// The entries of `folder`, by name, sorted.
std::vector<std::string> namesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The largest file an import of `checkpoint` writes when it has no tokenizer files.
std::uintmax_t largestModelFile(const TempDir &temp, const fs::path &checkpoint) {
  platform::importCheckpoint(checkpoint, temp / "measured");
  std::uintmax_t largest = 0;
  for (const auto &entry : fs::recursive_directory_iterator(temp / "measured")) {
    if (entry.is_regular_file()) {
      largest = std::max(largest, entry.file_size());
    }
  }
  fs::remove_all(temp / "measured");
  return largest;
}

// A disk that fills while the tokenizer file is copied (here a file-size limit that every model
// file fits under) fails the import as a write of the imported models with the system's reason,
// not a made-up "Input/output error", and leaves nothing behind.
TEST(CheckpointTokenizerImportTest, ADiskThatCannotTakeTheTokenizerFileSaysWhy) {
  TempDir temp;
  platform::runner::writeCheckpoint(temp / "checkpoint", TestModelOptions{});
  const std::uintmax_t limit = largestModelFile(temp, temp / "checkpoint") + (1 << 20);
  temp.write("checkpoint/tokenizer.json", std::string(limit + (1 << 20), ' '));
  try {
    const mqtest::FileSizeLimit fileSizeLimit(limit);
    platform::importCheckpoint(temp / "checkpoint", temp / "imported");
    FAIL() << "imported onto a full disk";
  } catch (const platform::CheckpointWriteError &error) {
    EXPECT_EQ(error.reason(), "File too large");
  }
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"checkpoint"});
}

TEST(CheckpointTokenizerImportTest, TheTokenizerFilesAreCopiedWhole) {
  TempDir temp;
  platform::runner::writeCheckpoint(temp / "checkpoint", TestModelOptions{});
  std::string large(300000, 'x'); // several pieces of the copy
  large[0] = '{';
  temp.write("checkpoint/tokenizer.json", large);
  temp.write("checkpoint/merges.txt", "");
  fs::create_symlink(temp / "checkpoint/tokenizer.json", temp / "checkpoint/vocab.json");
  platform::importCheckpoint(temp / "checkpoint", temp / "imported");
  EXPECT_EQ(TempDir::read(temp / "imported/tokenizer.json"), large);
  EXPECT_EQ(TempDir::read(temp / "imported/merges.txt"), "");
  // A link to a file is copied as the file it leads to.
  EXPECT_FALSE(fs::is_symlink(temp / "imported/vocab.json"));
  EXPECT_EQ(TempDir::read(temp / "imported/vocab.json"), large);
}

// A tokenizer file the loader would refuse, and the refusal's reason.
struct RefusedSource {
  std::string name;
  std::function<void(const fs::path &file)> plant;
  std::string why;
};
void PrintTo(const RefusedSource &c, std::ostream *out) { *out << c.name; }

class CheckpointTokenizerSourceTest : public testing::TestWithParam<RefusedSource> {};

TEST_P(CheckpointTokenizerSourceTest, IsTheCheckpointsFaultAndNothingIsWritten) {
  const auto &c = GetParam();
  TempDir temp;
  platform::runner::writeCheckpoint(temp / "checkpoint", TestModelOptions{});
  temp.write("checkpoint/tokenizer_config.json", "{}");
  const fs::path file = temp / "checkpoint/tokenizer.json";
  c.plant(file);
  try {
    // Were the file read or copied, it would meet this limit and fail as a write instead.
    const mqtest::FileSizeLimit fileSizeLimit(std::uintmax_t{32} << 20);
    platform::importCheckpoint(temp / "checkpoint", temp / "imported");
    FAIL() << "imported";
  } catch (const platform::CheckpointWriteError &error) {
    FAIL() << "blamed the destination: " << error.what();
  } catch (const platform::MLModelError &error) {
    EXPECT_EQ(error.what(),
              "the tokenizer file " + file.string() + " cannot be imported: " + c.why);
  }
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"checkpoint"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckpointTokenizerSourceTest,
    testing::Values(
        RefusedSource{"Fifo",
                      [](const fs::path &file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
                      "it is a FIFO"},
        RefusedSource{"Folder", [](const fs::path &file) { fs::create_directories(file); },
                      "it is a folder"},
        RefusedSource{"LinkToDevZero",
                      [](const fs::path &file) { fs::create_symlink("/dev/zero", file); },
                      "it is a link to a device"},
        RefusedSource{
            "DanglingLink",
            [](const fs::path &file) { fs::create_symlink(file.parent_path() / "gone", file); },
            "it is a link that leads nowhere"},
        // Sparse: 3 GB that cost no disk, refused by the loader's bound before a byte is read.
        RefusedSource{"ThreeGigabytes",
                      [](const fs::path &file) {
                        std::ofstream(file) << "{";
                        fs::resize_file(file, std::uintmax_t{3} << 30);
                      },
                      "it is too large (3221 MB; at most 64 MiB)"},
        RefusedSource{"OneByteOverTheLoadersBound",
                      [](const fs::path &file) {
                        std::ofstream(file) << "{";
                        fs::resize_file(file, platform::kMaxWholeFileBytes + 1);
                      },
                      "it is too large (67 MB; at most 64 MiB)"}),
    [](const testing::TestParamInfo<RefusedSource> &info) { return info.param.name; });

} // namespace
