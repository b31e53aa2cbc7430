#include "platform/services/JsonFileSettings.hpp"

#include "platform/system/ManualExecutor.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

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
