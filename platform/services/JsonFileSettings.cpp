#include "platform/services/JsonFileSettings.hpp"

#include "platform/system/AtomicFileWriter.hpp"
#include "platform/system/BoundedJsonParser.hpp"
#include "platform/system/FileContents.hpp"
#include "platform/text/Excerpt.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace platform {

namespace {

// Settings are flat; deeper nesting is damage or an attack, and costs the stack of everything
// that walks a value recursively.
constexpr JsonLimits kLimits{.maxDepth = 16, .maxMembers = 4096, .maxValues = 65536};

bool isPlainValue(const nlohmann::json &value) {
  return value.is_boolean() || value.is_string() || value.is_number();
}

// Where the link at `file` leads, as a path from the root; nullopt when `file` is no link.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path &file) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(file, error);
  if (error) {
    return std::nullopt;
  }
  if (target.is_absolute()) {
    return target.lexically_normal();
  }
  return (std::filesystem::absolute(file.parent_path(), error) / target).lexically_normal();
}

} // namespace

JsonFileSettings::JsonFileSettings(std::filesystem::path file, std::set<std::string> ownedKeys,
                                   std::shared_ptr<Executor> saveOn, Report report)
    : file_(std::move(file)), saveOn_(std::move(saveOn)), report_(std::move(report)) {
  load(ownedKeys);
}

JsonFileSettings::~JsonFileSettings() { flush(); }

void JsonFileSettings::flush() {
  if (savePending_) {
    savePending_ = false;
    save();
  }
}

void JsonFileSettings::changed() {
  if (!saveOn_) {
    save();
    return;
  }
  if (savePending_) {
    return;
  }
  savePending_ = true;
  saveOn_->after(kSaveDelay, [this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock() && savePending_) {
      savePending_ = false;
      save();
    }
  });
}

void JsonFileSettings::load(const std::set<std::string> &ownedKeys) {
  const FileContents contents = FileContents::read(file_, kMaxFileBytes);
  if (!contents.opened) {
    if (contents.openError != ENOENT && contents.openError != ENOTDIR) {
      holdFile("Settings file " + file_.string() + " cannot be read (" +
               std::generic_category().message(contents.openError) +
               "); started from the default settings, and changes hold until the app quits");
    }
    return;
  }
  nlohmann::json document;
  std::string damage;
  if (contents.notRegular) {
    damage = "it is not a regular file";
  } else if (contents.failed) {
    damage = "a read failed part way";
  } else if (contents.tooLarge) {
    damage = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    try {
      document = parseJsonWithinLimits(contents.bytes, kLimits);
    } catch (const std::exception &error) {
      damage = "it is not valid JSON within the settings' limits: " + boundedMessage(error.what());
    }
    if (damage.empty() && !document.is_object()) {
      damage = "it is not a JSON object";
    }
  }
  if (!damage.empty()) {
    setAside(damage);
    return;
  }
  // A key that holds a value of another kind still holds something (a Boolean read of it is
  // false, not the key's default), so it is kept, without the value.
  for (const auto &[key, value] : document.items()) {
    if (ownedKeys.empty() || ownedKeys.count(key) != 0) {
      values_[key] = isPlainValue(value) ? value.dump() : "null";
    }
  }
}

void JsonFileSettings::setAside(const std::string &damage) const {
  // Every damaged file is kept: a second one goes beside the first instead of over it.
  std::error_code error;
  std::filesystem::path aside = file_.string() + ".unreadable";
  for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, error)) &&
                       number <= kMaxSetAside;
       ++number) {
    aside = file_.string() + ".unreadable." + std::to_string(number);
  }
  std::filesystem::rename(file_, aside, error);
  if (error) {
    report("Settings file " + file_.string() + " cannot be used (" + damage + ") nor set aside (" +
           error.message() + "); the settings start from their defaults");
    return;
  }
  report("Settings file " + file_.string() + " cannot be used (" + damage + "); set it aside as " +
         aside.string() + " and started from the default settings");
}

void JsonFileSettings::holdFile(const std::string &line) {
  holdingFile_ = true;
  report(line);
}

void JsonFileSettings::report(const std::string &line) const {
  if (report_) {
    report_(line);
  }
}

bool JsonFileSettings::contains(const std::string &key) const { return values_.count(key) != 0; }

std::optional<bool> JsonFileSettings::boolValue(const std::string &key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  const auto value = nlohmann::json::parse(found->second, nullptr, false);
  return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
}

std::optional<std::string> JsonFileSettings::stringValue(const std::string &key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  const auto value = nlohmann::json::parse(found->second, nullptr, false);
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<std::int64_t> JsonFileSettings::intValue(const std::string &key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  const auto value = nlohmann::json::parse(found->second, nullptr, false);
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

void JsonFileSettings::setInt(const std::string &key, std::int64_t value) {
  values_[key] = nlohmann::json(value).dump();
  changed();
}

void JsonFileSettings::setBool(const std::string &key, bool value) {
  values_[key] = nlohmann::json(value).dump();
  changed();
}

void JsonFileSettings::setString(const std::string &key, const std::string &value) {
  values_[key] = nlohmann::json(value).dump();
  changed();
}

void JsonFileSettings::remove(const std::string &key) {
  if (values_.erase(key) != 0) {
    changed();
  }
}

void JsonFileSettings::save() const {
  if (holdingFile_) {
    return;
  }
  nlohmann::json document = nlohmann::json::object();
  for (const auto &[key, text] : values_) {
    document[key] = nlohmann::json::parse(text, nullptr, false);
  }
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  // A link (a dotfile manager's) is never written through: the new file takes its place, and the
  // user hears that the file the link led to no longer follows the settings.
  const std::optional<std::filesystem::path> linkedTo = linkTarget(file_);
  try {
    replaceFileAtomically(file_, document.dump() + '\n');
    if (linkedTo) {
      report("Settings file " + file_.string() + " was a link to " + linkedTo->string() +
             "; the settings are now saved in a file of their own in its place, and " +
             linkedTo->string() + " is no longer updated");
    }
  } catch (const std::system_error &failure) {
    // Settings stay in memory; the next change tries the file again. The user hears of each
    // cause once, not at every change.
    if (unsavedCauses_.insert(failure.code()).second) {
      report("Settings cannot be saved to " + file_.string() + " (" + failure.code().message() +
             "); changes hold until the app quits");
    }
  }
}

} // namespace platform
