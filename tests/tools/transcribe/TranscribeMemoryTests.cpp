// The transcribe program when memory runs out as it loads the model: under an address-space limit
// (ulimit -v), with and without the user's OPENBLAS_NUM_THREADS, and at each step of the load
// (made to fail there by a preloaded library). It must say it is memory, and end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/audio/AudioFile.hpp"
#include "tests/DivuvovIze/Decoding/SpeechTokenizerFixture.hpp"
#include "tests/support/RefusingPort.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Tones.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char *kOutOfMemory = "transcribe: not enough memory to load the model\n";

// A run of the tool as a child process.
struct ChildRun {
  fs::path folder;                    // where it runs; HOME is inside it
  std::vector<std::string> arguments; // the tool's
  std::vector<std::string> variables; // NAME=value, beside HOME and PATH
  rlim_t addressSpace = RLIM_INFINITY;
  // A hang guard, not a timing: a run that has not ended by then is killed and fails.
  std::chrono::milliseconds bound = std::chrono::seconds(60);
};

// Runs the tool as `run` says, standard output and error in stdout.txt and stderr.txt of its
// folder. The exit status, or -1 when it had not ended within the bound or ended by a signal.
int runTool(const ChildRun &run) {
  // Everything the child needs is made before the fork: it only calls what is safe there.
  std::vector<std::string> words = {MQ_TRANSCRIBE_TOOL};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"HOME=" + (run.folder / "home").string(),
                                        "XDG_DATA_HOME=" + (run.folder / "home/data").string(),
                                        "PATH=/usr/bin:/bin"};
  // A sanitizer build's options go on to the child, which its runtime reads, unless the run
  // sets them.
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const std::string prefix = std::string(name) + "=";
    const bool set = std::any_of(run.variables.begin(), run.variables.end(),
                                 [&](const std::string &v) { return v.rfind(prefix, 0) == 0; });
    if (const char *value = std::getenv(name); value != nullptr && !set) {
      variables.push_back(prefix + value);
    }
  }
  variables.insert(variables.end(), run.variables.begin(), run.variables.end());
  std::vector<char *> environment;
  for (std::string &variable : variables) {
    environment.push_back(variable.data());
  }
  environment.push_back(nullptr);
  const std::string where = run.folder.string();
  const rlimit limit{run.addressSpace, run.addressSpace};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(where.c_str()) != 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(126);
    }
    const int output = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
  }
  // The child's descriptor becomes readable when it ends: a bounded wait without sleeping.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd end{ended, POLLIN, 0};
  const bool endedInTime = ::poll(&end, 1, static_cast<int>(run.bound.count())) == 1;
  if (!endedInTime) {
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ended);
  return endedInTime && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TranscribeMemory : public testing::Test {
protected:
  // A model of the small test shape that ends its text at once, with its tokenizer, and a
  // second-long recording.
  static void SetUpTestSuite() {
    folder_ = new mqtest::TempDir;
    const fs::path &folder = folder_->path();
    fs::create_directories(folder / "home");
    const std::string command = "'" + std::string(MQ_MAKE_TEST_MODEL_TOOL) + "' '" +
                                (folder / "model").string() +
                                "' --script-logit 50256=60 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    mqtest::writeSpeechTokenizer(folder / "model", mqtest::SpeechVocabulary::englishOnly);
    auto recording = platform::AudioFile::createForWriting(
        folder / "take.wav", {platform::AudioFileType::wav, 16000, 1});
    recording->write(*mqtest::sineBuffer(440, 16000, 1, 16000));
    recording->close();
  }
  static void TearDownTestSuite() { delete folder_; }

  static const fs::path &folder() { return folder_->path(); }
  static std::string read(const std::string &name) {
    return mqtest::TempDir::read(folder() / name);
  }
  // The tool run on the recording and `model`, with the hub it may ask refusing.
  static int transcribe(std::vector<std::string> variables, rlim_t addressSpace = RLIM_INFINITY,
                        const std::string &model = "model") {
    const mqtest::RefusingPort hub;
    variables.push_back("HF_ENDPOINT=" + hub.url());
    return runTool({folder(),
                    {"take.wav", "--model-folder", model, "--endpoint", hub.url()},
                    std::move(variables),
                    addressSpace});
  }

  static mqtest::TempDir *folder_;
};

mqtest::TempDir *TranscribeMemory::folder_ = nullptr;

// The sanitizers' runtime reserves terabytes of address space up front, so it cannot start under
// an address-space limit: these run in the release build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_A_LIMIT_IN_SANITIZER_BUILDS()                                                   \
  GTEST_SKIP() << "a sanitizer build cannot start under an address-space limit"
#else
#define SKIP_UNDER_A_LIMIT_IN_SANITIZER_BUILDS()
#endif

// Under a limit too small for the model the tool says it is memory and ends, whether the user set
// the BLAS library's threads or not (a thread that never gets its buffer keeps asking, and an exit
// that waits for it would never come).
TEST_F(TranscribeMemory, EndsSayingMemoryUnderAnAddressSpaceLimit) {
  SKIP_UNDER_A_LIMIT_IN_SANITIZER_BUILDS();
  for (const std::vector<std::string> &variables :
       {std::vector<std::string>{}, std::vector<std::string>{"OPENBLAS_NUM_THREADS=6"}}) {
    SCOPED_TRACE(variables.empty() ? "no thread count set" : variables[0]);
    EXPECT_EQ(transcribe(variables, rlim_t{128} << 20), 4) << read("stderr.txt");
    EXPECT_EQ(read("stderr.txt"), kOutOfMemory);
  }
}

// A limit with room for the model leaves room for it whatever thread count the user set: the
// library gets as many of the user's threads as fit.
TEST_F(TranscribeMemory, TheUsersBlasThreadsFitUnderAnAddressSpaceLimit) {
  SKIP_UNDER_A_LIMIT_IN_SANITIZER_BUILDS();
  for (const char *threads : {"OPENBLAS_NUM_THREADS=6", "OPENBLAS_NUM_THREADS=64"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(transcribe({threads}, rlim_t{512} << 20), 0) << read("stderr.txt");
    EXPECT_EQ(read("stderr.txt"), "");
  }
}

// Whichever step of the load finds the address space used up, reading the tokenizer, starting
// a thread or mapping the weights, the tool says it is memory, on every machine, and ends.
TEST_F(TranscribeMemory, SaysMemoryWhenItRunsOutAtAnyLoadStep) {
  // A tokenizer.json larger than any other single allocation of the load, whose first reading is
  // then the one refused (memory there again later, for whatever looks at the file after).
  fs::copy(folder() / "model", folder() / "large-tokenizer", fs::copy_options::recursive);
  std::ofstream(folder() / "large-tokenizer/tokenizer.json", std::ios::app)
      << std::string(std::size_t{4} << 20, ' ');
  // The sanitizers' runtime normally insists on coming first; the preloaded library must.
  const std::string asanOptions =
      std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
      ":verify_asan_link_order=0";
  struct Case {
    const char *step;
    std::vector<std::string> variables;
    const char *model;
  };
  const std::vector<Case> cases = {
      {"tokenizer read",
       {std::string("LD_PRELOAD=") + MQ_REFUSING_ALLOCATOR, "MQ_REFUSE_ALLOCATIONS_OVER=2097152",
        "MQ_REFUSE_ALLOCATIONS_COUNT=1"},
       "large-tokenizer"},
      {"thread start",
       {std::string("LD_PRELOAD=") + MQ_USED_UP_ADDRESS_SPACE, "MQ_USED_UP=threads"},
       "model"},
      {"weights map",
       {std::string("LD_PRELOAD=") + MQ_USED_UP_ADDRESS_SPACE, "MQ_USED_UP=files"},
       "model"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.step);
    std::vector<std::string> variables = c.variables;
    variables.push_back("ASAN_OPTIONS=" + asanOptions);
    EXPECT_EQ(transcribe(variables, RLIM_INFINITY, c.model), 4) << read("stderr.txt");
    EXPECT_EQ(read("stderr.txt"), kOutOfMemory);
  }
}

} // namespace
