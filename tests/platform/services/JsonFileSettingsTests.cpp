#include "platform/services/JsonFileSettings.hpp"

#include "platform/system/ManualExecutor.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(JsonFileSettingsTest, ValuesSurviveAReopen) {
  mqtest::TempDir temp;
  const auto file = temp / "Murmurquill" / "settings.json";
  {
    JsonFileSettings settings(file);
    EXPECT_FALSE(settings.contains("refineEnabled"));
    settings.setBool("refineEnabled", false);
    settings.setString("selectedHotkeyKey", "leftOption");
    settings.setBool("gone", true);
    settings.remove("gone");
  }
  JsonFileSettings reopened(file);
  EXPECT_EQ(reopened.boolValue("refineEnabled"), false);
  EXPECT_EQ(reopened.stringValue("selectedHotkeyKey"), "leftOption");
  EXPECT_FALSE(reopened.contains("gone"));
  EXPECT_FALSE(reopened.boolValue("selectedHotkeyKey")) << "a string is no Boolean";
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(JsonFileSettingsTest, IntegersAreReadOnlyFromIntegers) {
  mqtest::TempDir temp;
  const auto file =
      temp.write("settings.json", R"({"half": 1.5, "text": "3", "huge": 18446744073709551615})");
  {
    JsonFileSettings settings(file);
    EXPECT_FALSE(settings.intValue("half"));
    EXPECT_FALSE(settings.intValue("text"));
    EXPECT_FALSE(settings.intValue("huge")) << "beyond the signed 64-bit range";
    EXPECT_FALSE(settings.intValue("absent"));
    settings.setInt("onboardingResumePage", -3);
  }
  EXPECT_EQ(JsonFileSettings(file).intValue("onboardingResumePage"), -3);
}

TEST(JsonFileSettingsTest, OtherValuesAreKeptAndAnUnreadableFileIsSetAside) {
  mqtest::TempDir temp;
  const auto file = temp.write("settings.json", R"({"count": 3, "onboardingComplete": true})");
  {
    JsonFileSettings settings(file);
    EXPECT_TRUE(settings.boolOrFalse("onboardingComplete"));
    EXPECT_TRUE(settings.contains("count"));
    settings.setBool("refineEnabled", true);
  }
  EXPECT_NE(mqtest::TempDir::read(file).find("\"count\":3"), std::string::npos);

  const auto broken = temp.write("broken.json", "{not json");
  JsonFileSettings settings(broken);
  EXPECT_FALSE(settings.contains("anything"));
  EXPECT_EQ(mqtest::TempDir::read(broken.string() + ".unreadable"), "{not json");
  settings.setBool("refineEnabled", true);
  EXPECT_EQ(JsonFileSettings(broken).boolValue("refineEnabled"), true);
}

// Files that cost the reader out of proportion are set aside like any other damage, and the
// store starts empty and saves again.
TEST(JsonFileSettingsTest, AFileTooDeepOrTooLargeIsSetAside) {
  struct Case {
    const char *what;
    std::string text;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"nested 100,000 deep", "{\"refineEnabled\": true, \"x\": " + deep + "}"},
      {"nested just past the bound",
       "{\"x\": " + std::string(16, '[') + std::string(16, ']') + "}"},
      {"larger than the bound", "{\"refineEnabled\": true, \"x\": \"" +
                                    std::string(JsonFileSettings::kMaxFileBytes, 'x') + "\"}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mqtest::TempDir temp;
    const auto file = temp.write("settings.json", c.text);
    {
      JsonFileSettings settings(file);
      EXPECT_FALSE(settings.contains("refineEnabled"));
      settings.setBool("refineEnabled", false);
    }
    EXPECT_EQ(mqtest::TempDir::read(file.string() + ".unreadable"), c.text);
    EXPECT_EQ(mqtest::TempDir::read(file), "{\"refineEnabled\":false}\n");
  }
}

// A flood of changes (a program clicking the refine toggle thousands of times over the bus)
// costs one write per half second, not one per change; what is left is written at the end.
TEST(JsonFileSettingsTest, ChangesOnAnExecutorAreWrittenTogether) {
  mqtest::TempDir temp;
  const auto file = temp / "settings.json";
  auto main = std::make_shared<ManualExecutor>();
  {
    JsonFileSettings settings(file, {}, main);
    for (int click = 0; click < 1001; ++click) {
      settings.setBool("refineEnabled", click % 2 == 0);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    main->advance(JsonFileSettings::kSaveDelay - std::chrono::milliseconds(1));
    EXPECT_FALSE(std::filesystem::exists(file));
    main->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(mqtest::TempDir::read(file), "{\"refineEnabled\":true}\n");
    settings.setString("selectedHotkeyKey", "leftOption");
    EXPECT_EQ(settings.stringValue("selectedHotkeyKey"), "leftOption");
  }
  EXPECT_EQ(mqtest::TempDir::read(file),
            "{\"refineEnabled\":true,\"selectedHotkeyKey\":\"leftOption\"}\n");
  main->advance(JsonFileSettings::kSaveDelay); // the store is gone: its timer does nothing
}

// A quit writes the gathering changes first, before steps that may hang (a microphone whose
// sound server went): a flush writes them at once, and the gathering's timer then has nothing
// left to write.
TEST(JsonFileSettingsTest, AFlushWritesTheGatheringChangesAtOnce) {
  mqtest::TempDir temp;
  const auto file = temp / "settings.json";
  auto main = std::make_shared<ManualExecutor>();
  JsonFileSettings settings(file, {}, main);
  settings.flush();
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing changed, nothing written";
  settings.setBool("refineEnabled", false);
  settings.flush();
  EXPECT_EQ(mqtest::TempDir::read(file), "{\"refineEnabled\":false}\n");
  std::filesystem::remove(file);
  main->advance(JsonFileSettings::kSaveDelay);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Each damaged file is somebody's data: a second one must not overwrite the first.
TEST(JsonFileSettingsTest, EachDamagedFileIsKeptUnderItsOwnName) {
  mqtest::TempDir temp;
  const auto file = temp / "settings.json";
  for (const char *text : {"{first", "{second", "{third"}) {
    temp.write("settings.json", text);
    JsonFileSettings settings(file);
    settings.setBool("refineEnabled", true);
  }
  EXPECT_EQ(mqtest::TempDir::read(file.string() + ".unreadable"), "{first");
  EXPECT_EQ(mqtest::TempDir::read(file.string() + ".unreadable.2"), "{second");
  EXPECT_EQ(mqtest::TempDir::read(file.string() + ".unreadable.3"), "{third");
}

// A FIFO in the file's place would block start-up for good while nobody writes to it.
TEST(JsonFileSettingsTest, AFifoInTheFilesPlaceIsSetAsideUnread) {
  mqtest::TempDir temp;
  const auto file = temp / "settings.json";
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  JsonFileSettings settings(file);
  EXPECT_FALSE(settings.contains("refineEnabled"));
  EXPECT_TRUE(std::filesystem::is_fifo(file.string() + ".unreadable"));
  settings.setBool("refineEnabled", true);
  EXPECT_EQ(mqtest::TempDir::read(file), "{\"refineEnabled\":true}\n");
}

// A damaged file set aside sends the user through setup again: the log says which file, why,
// and where it went.
TEST(JsonFileSettingsTest, AFileSetAsideIsReportedWithItsPathAndReason) {
  struct Case {
    const char *text;
    std::string reason;
  };
  const Case cases[] = {
      {"{not json", "it is not valid JSON within the settings' limits: "},
      {"[true]", "it is not a JSON object"},
      {nullptr, "it is not a regular file"}, // a FIFO
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    mqtest::TempDir temp;
    const auto file = temp / "settings.json";
    if (c.text != nullptr) {
      temp.write("settings.json", c.text);
    } else {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    std::vector<std::string> lines;
    JsonFileSettings settings(file, {}, nullptr,
                              [&](const std::string &line) { lines.push_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Settings file " + file.string() + " cannot be used (" + c.reason, 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("); set it aside as " + file.string() +
                            ".unreadable and started from the default settings"),
              std::string::npos)
        << lines[0];
    settings.setBool("refineEnabled", true);
    EXPECT_EQ(lines.size(), 1u) << "a save that works says nothing";
  }
}

// A change that cannot be saved holds for the session only: the log says so once per cause,
// not at every change, with the path and the reason.
TEST(JsonFileSettingsTest, AChangeThatCannotBeSavedIsReportedOncePerCause) {
  mqtest::TempDir temp;
  const auto blocker = temp.write("config", "a file where the folder should be");
  const auto file = blocker / "settings.json";
  std::vector<std::string> lines;
  JsonFileSettings settings(file, {}, nullptr,
                            [&](const std::string &line) { lines.push_back(line); });
  for (const bool value : {true, false, true}) {
    settings.setBool("refineEnabled", value);
  }
  EXPECT_EQ(settings.boolValue("refineEnabled"), true);
  EXPECT_EQ(lines, std::vector<std::string>{"Settings cannot be saved to " + file.string() +
                                            " (Not a directory); changes hold until the app "
                                            "quits"});
  // Another cause is told too.
  std::filesystem::remove(blocker);
  std::filesystem::create_directories(file);
  temp.write("config/settings.json/inside", "keeps the folder from being replaced");
  settings.setBool("refineEnabled", false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("Settings cannot be saved to " + file.string() + " (", 0), 0u)
      << lines[1];
}

// Runs a session of the store on `file` as user `uid` in a child process (so a file can be
// unreadable to the store while the tests run as root): it opens the store, changes a setting
// and closes it. Returns the lines the store reported, then "held" when the change read back.
std::vector<std::string> sessionAs(uid_t uid, const std::filesystem::path &file) {
  int out[2];
  if (pipe(out) != 0) {
    return {"no pipe"};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string said = "cannot become the user\n";
    if (uid == geteuid() || (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0)) {
      std::vector<std::string> lines;
      {
        JsonFileSettings settings(file, {}, nullptr,
                                  [&](const std::string &line) { lines.push_back(line); });
        settings.setBool("refineEnabled", true);
        lines.push_back(settings.boolValue("refineEnabled") == true ? "held" : "lost");
      }
      said.clear();
      for (const auto &line : lines) {
        said += line + '\n';
      }
    }
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t wrote = write(out[1], said.data() + at, said.size() - at);
      if (wrote <= 0) {
        break;
      }
      at += static_cast<std::size_t>(wrote);
    }
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char piece[4096];
  for (ssize_t got; (got = read(out[0], piece, sizeof piece)) > 0;) {
    said.append(piece, static_cast<std::size_t>(got));
  }
  close(out[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  std::istringstream stream(said);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// What is at `file`, so a test can tell it was left exactly as it was.
std::string whatIsAt(const std::filesystem::path &file) {
  if (std::filesystem::is_symlink(file)) {
    return "a link to " + std::filesystem::read_symlink(file).string();
  }
  return mqtest::TempDir::read(file);
}

// A file that is there but cannot be opened is the user's (one written by the app run as root
// and left unreadable to the user): it is never replaced by the defaults. The store says so once
// and keeps its changes for the session, as it does where the folder is read-only.
TEST(JsonFileSettingsTest, AFileThatCannotBeOpenedIsNeverWrittenOver) {
  struct Case {
    const char *what;
    const char *reason;
  };
  const Case cases[] = {
      {"another user's file, unreadable to us", "Permission denied"},
      {"a link that leads to itself", "Too many levels of symbolic links"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mqtest::TempDir temp;
    const auto file = temp / "settings.json";
    uid_t user = geteuid();
    if (c.reason == std::string("Permission denied")) {
      temp.write("settings.json", R"({"onboardingComplete":true,"refineEnabled":false})");
      ASSERT_EQ(chmod(file.c_str(), 0200), 0);
      // As root the file has to belong to somebody else to be unreadable: run as nobody, in a
      // folder nobody may write to, as the user may write to their configuration folder.
      if (user == 0) {
        user = 65534;
        ASSERT_EQ(chmod(temp.path().c_str(), 0777), 0);
      }
    } else {
      std::filesystem::create_symlink("settings.json", file);
    }
    const std::string before = whatIsAt(file);

    const auto lines = sessionAs(user, file);

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Settings file " + file.string() + " cannot be read (" + c.reason +
                             "); started from the default settings, and changes hold until "
                             "the app quits",
                         "held"}));
    EXPECT_EQ(whatIsAt(file), before);
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(temp.path())) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"settings.json"});
  }
}

// A settings file that is a link to the user's own file elsewhere (a dotfile manager's) is read
// through the link, and never written through it: the first save puts a file of its own in the
// link's place and the log says so once, naming both files, so the user knows the linked file no
// longer follows the settings.
TEST(JsonFileSettingsTest, ALinkReplacedByTheFirstSaveIsReportedOnceWithBothPaths) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative link" : "absolute link");
    mqtest::TempDir temp;
    const auto linked = temp.write("dotfiles/murmurquill.json", R"({"refineEnabled":false})");
    std::filesystem::create_directories(temp / "config");
    const auto file = temp / "config" / "settings.json";
    std::filesystem::create_symlink(
        relative ? std::filesystem::path("../dotfiles/murmurquill.json") : linked, file);
    std::vector<std::string> lines;
    JsonFileSettings settings(file, {}, nullptr,
                              [&](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(settings.boolValue("refineEnabled"), false);
    EXPECT_TRUE(lines.empty()) << lines.front();

    settings.setBool("refineEnabled", true);
    settings.setBool("onboardingComplete", true);

    EXPECT_EQ(lines, std::vector<std::string>{
                         "Settings file " + file.string() + " was a link to " + linked.string() +
                         "; the settings are now saved in a file of their own in its place, and " +
                         linked.string() + " is no longer updated"});
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(mqtest::TempDir::read(file), R"({"onboardingComplete":true,"refineEnabled":true})"
                                           "\n");
    EXPECT_EQ(mqtest::TempDir::read(linked), R"({"refineEnabled":false})");
  }
}

TEST(JsonFileSettingsTest, KeepsOnlyTheOwnedKeysWithPlainValuesAndWritesCompactly) {
  mqtest::TempDir temp;
  const auto file = temp.write("settings.json", R"({
    "refineEnabled": {"a": {"b": {"c": [[[[1]]]]}}},
    "selectedHotkeyKey": ["leftOption", {"nested": [1, 2, 3]}],
    "onboardingResumePage": 2,
    "stranger": "kept by nobody"
  })");
  {
    JsonFileSettings settings(file, {"refineEnabled", "selectedHotkeyKey", "onboardingResumePage"});
    EXPECT_EQ(settings.intValue("onboardingResumePage"), 2);
    // A key holding something else still holds something: no Boolean, no string.
    EXPECT_TRUE(settings.contains("refineEnabled"));
    EXPECT_EQ(settings.boolValue("refineEnabled"), std::nullopt);
    EXPECT_EQ(settings.stringValue("selectedHotkeyKey"), std::nullopt);
    EXPECT_FALSE(settings.contains("stranger"));
    settings.setString("selectedHotkeyKey", "rightOption");
  }
  EXPECT_EQ(mqtest::TempDir::read(file),
            "{\"onboardingResumePage\":2,\"refineEnabled\":null,\"selectedHotkeyKey\":"
            "\"rightOption\"}\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".unreadable"));

  // Without a list of keys every top-level key is kept, with its plain value only.
  JsonFileSettings any(temp.write("any.json", R"({"stranger": "x", "padding": {"a": 1}})"));
  EXPECT_EQ(any.stringValue("stranger"), "x");
  EXPECT_TRUE(any.contains("padding"));
  any.setBool("refineEnabled", true);
  EXPECT_EQ(mqtest::TempDir::read(temp / "any.json"),
            "{\"padding\":null,\"refineEnabled\":true,\"stranger\":\"x\"}\n");
}

} // namespace
} // namespace platform
