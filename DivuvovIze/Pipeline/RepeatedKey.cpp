#include "DivuvovIze/Pipeline/RepeatedKey.hpp"

#include "platform/text/Excerpt.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace divuvovize {

namespace {

// Follows the parser's events with the keys of the objects at the top two levels; stops the
// parse at the first key given twice.
class RepeatedKeyFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t &) override { return true; }
  bool string(string_t &) override { return true; }
  bool binary(binary_t &) override { return true; }
  bool start_object(std::size_t) override { return enter(/*isObject=*/true); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(/*isObject=*/false); }
  bool end_array() override { return leave(); }
  bool key(string_t &value) override {
    if (inner_ > 0) {
      return true;
    }
    Level &level = levels_.back();
    if (!level.keys.insert(value).second) {
      const std::string quoted = "\"" + platform::excerpt(value) + "\"";
      found_ = levels_.size() == 1 ? "it holds " + quoted + " twice"
                                   : "its \"" + platform::excerpt(levels_.front().lastKey) +
                                         "\" holds " + quoted + " twice";
      return false;
    }
    level.lastKey = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

  const std::optional<std::string> &found() const { return found_; }

private:
  static constexpr std::size_t kLevels = 2;

  struct Level {
    std::set<std::string> keys;
    std::string lastKey;
  };

  // Only objects in objects are looked at (a top-level array has no keys of the document); what
  // lies deeper is counted, not kept.
  bool enter(bool isObject) {
    if (inner_ == 0 && isObject && levels_.size() < kLevels) {
      levels_.emplace_back();
    } else {
      ++inner_;
    }
    return true;
  }
  bool leave() {
    if (inner_ > 0) {
      --inner_;
    } else {
      levels_.pop_back();
    }
    return true;
  }

  std::vector<Level> levels_;
  std::size_t inner_ = 0;
  std::optional<std::string> found_;
};

} // namespace

std::optional<std::string> repeatedKey(std::string_view document) {
  RepeatedKeyFinder finder;
  nlohmann::json::sax_parse(document.begin(), document.end(), &finder);
  return finder.found();
}

} // namespace divuvovize
