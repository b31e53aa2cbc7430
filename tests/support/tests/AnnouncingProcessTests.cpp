#include "tests/support/AnnouncingProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mqtest {
namespace {

namespace fs = std::filesystem;

// The per-user folders a program finds through its environment.
const std::vector<std::string> kFolders = {"HOME",          "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                           "XDG_DATA_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};

// Points one variable of this process elsewhere for as long as it lives.
class ScopedVariable {
public:
  ScopedVariable(const std::string &name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name.c_str())) {
      old_ = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A program that leaves a file in each of its per-user folders, as a window manager's log or a
// browser's profile would, then announces the folders it was given and the runtime folder's mode.
std::vector<std::string> leavingFiles(const std::string &fd) {
  std::string script;
  for (const std::string &name : kFolders) {
    script += "echo left > \"$" + name + "/left-by-" + name + "\" || exit 1; ";
  }
  script += "echo";
  for (const std::string &name : kFolders) {
    script += " \"$" + name + "\"";
  }
  script += " \"$(stat -c %a \"$XDG_RUNTIME_DIR\")\" >&" + fd;
  return {"/bin/sh", "-c", script};
}

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> all;
  for (std::string word; in >> word;) {
    all.push_back(word);
  }
  return all;
}

// A test's programs keep what they write per user in folders of their own, never in the home
// and XDG folders of the person running the tests, and those folders go with the program.
TEST(AnnouncingProcessTest, AProgramKeepsItsPerUserFilesInAHomeOfItsOwn) {
  const TempDir caller;
  std::vector<std::unique_ptr<ScopedVariable>> callers;
  for (const std::string &name : kFolders) {
    fs::create_directories(caller / name);
    callers.push_back(std::make_unique<ScopedVariable>(name, (caller / name).string()));
  }
  auto first = std::make_unique<AnnouncingProcess>(leavingFiles);
  const AnnouncingProcess second(leavingFiles);
  ASSERT_TRUE(first->line()) << "the program could not write in its folders";
  ASSERT_TRUE(second.line());
  const std::vector<std::string> given = words(*first->line());
  ASSERT_EQ(given.size(), kFolders.size() + 1) << *first->line();
  EXPECT_EQ(given.back(), "700") << "a runtime folder others may enter";
  const fs::path home = given.front();
  for (std::size_t i = 0; i < kFolders.size(); ++i) {
    SCOPED_TRACE(kFolders[i]);
    const fs::path folder = given[i];
    EXPECT_TRUE(fs::exists(folder / ("left-by-" + kFolders[i])));
    EXPECT_EQ(folder.string().rfind(home.string(), 0), 0u) << folder << " is outside " << home;
    EXPECT_TRUE(fs::is_empty(caller / kFolders[i])) << "the caller's folder was written";
  }
  EXPECT_NE(words(*second.line()).front(), home.string()) << "two programs share a home";
  first.reset();
  EXPECT_FALSE(fs::exists(home)) << "the home outlived its program";
}

// A test's programs read and write UTF-8 whatever locale the person running the tests has, or
// none at all (a stock Debian), so a terminal shows "café" as the app pasted it.
TEST(AnnouncingProcessTest, AProgramRunsInTheUtf8LocaleWhateverTheCallersLocale) {
  const ScopedVariable all("LC_ALL", "C");
  const ScopedVariable ctype("LC_CTYPE", "POSIX");
  const ScopedVariable language("LANGUAGE", "fr");
  const AnnouncingProcess program([](const std::string &fd) {
    return std::vector<std::string>{
        "/bin/sh", "-c", "echo \"$(locale charmap)/${LC_ALL-unset}/${LANGUAGE-unset}\" >&" + fd};
  });
  ASSERT_TRUE(program.line());
  EXPECT_EQ(*program.line(), "UTF-8/unset/unset");
}

// The test program itself, and whatever it starts another way (std::system), keep their per-user
// files in a home of the program's own under the temporary folder.
TEST(TestMainTest, TheTestProgramRunsWithAHomeOfItsOwn) {
  const char *home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(fs::path(home).parent_path(), fs::temp_directory_path()) << home;
  for (const std::string &name : kFolders) {
    SCOPED_TRACE(name);
    const char *folder = std::getenv(name.c_str());
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(std::string(folder).rfind(home, 0), 0u) << folder << " is outside " << home;
  }
  EXPECT_EQ(fs::status(std::getenv("XDG_RUNTIME_DIR")).permissions(), fs::perms::owner_all);
}

} // namespace
} // namespace mqtest
