/*
 * Implements the command-line parser. flag and option register entries, and parse matches them by
 * exact name, running each entry's callback as its argument is met. help and usage build their
 * text from the same registered options, positionals and notes. Registration has to be finished
 * before parse or help runs. Every error goes through refuse, which prints the usage before the
 * reason.
 */
#include "tools/arguments/ArgumentParser.hpp"

#include "platform/text/Excerpt.hpp"

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace murmurquill {

namespace {

// Column where help text starts. E.g. "  --seed N" is 10 characters, so 16 spaces pad it to column
// 26.
constexpr std::size_t kHelpColumn = 26;

// Indents each line that follows a newline in `text` to kHelpColumn, so multi-line help strings
// stay aligned under the first.
std::string indented(const std::string &label, const std::string &text) {
  std::string line = "  " + label;
  line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                         : "\n" + std::string(kHelpColumn, ' ');
  for (const char c : text) {
    line += c;
    if (c == '\n') {
      line += std::string(kHelpColumn, ' ');
    }
  }
  return line + "\n";
}

} // namespace

ArgumentParser::ArgumentParser(std::string program, std::vector<std::string> synopsis,
                               std::string description)
    : program_(std::move(program)), synopsis_(std::move(synopsis)),
      description_(std::move(description)) {}

// A flag entry has setFlag and no setValue; parse tells the two kinds apart by which callback is
// set.
void ArgumentParser::flag(std::string name, std::string help, std::function<void()> set) {
  options_.push_back({std::move(name), "", std::move(help), std::move(set), nullptr});
}

void ArgumentParser::option(std::string name, std::string valueName, std::string help, Setter set) {
  options_.push_back(
      {std::move(name), std::move(valueName), std::move(help), nullptr, std::move(set)});
}

void ArgumentParser::positional(std::string name, std::string help) {
  positionals_.emplace_back(std::move(name), std::move(help));
}

void ArgumentParser::note(std::string text) { notes_.push_back(std::move(text)); }

// Linear search by exact name; with duplicate names the first one registered is found.
const ArgumentParser::Entry *ArgumentParser::find(const std::string &name) const {
  for (const auto &entry : options_) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

ArgumentParser::Outcome ArgumentParser::parse(int argc, const char *const *argv,
                                              std::vector<std::string> &positionals,
                                              std::ostream &out, std::ostream &err) const {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Anything after "--", an empty argument and a lone "-" are positional, so a positional that
    // starts with "-" can be given after "--".
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      positionals.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Help is matched before option lookup, so -h and --help need no entry, and later arguments
    // are never examined.
    if (argument == "-h" || argument == "--help") {
      out << help();
      return flushOutput(out, program_, "the help", err) ? Outcome::help : Outcome::outputFailed;
    }
    // For "--seed=7" the name is "--seed" and the value "7"; without '=', substr(0, npos) keeps
    // the whole argument as the name.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const Entry *entry = find(name);
    if (entry == nullptr) {
      refuse("unknown option " + platform::excerpt(name), err);
      return Outcome::usageError;
    }
    if (entry->setFlag) {
      if (equals != std::string::npos) {
        refuse(platform::excerpt(name) + " takes no value", err);
        return Outcome::usageError;
      }
      entry->setFlag();
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken as the value even when it starts with "-", and i is advanced
      // past it.
      value = argv[++i];
    } else {
      refuse(name + " needs a value (" + entry->valueName + ")", err);
      return Outcome::usageError;
    }
    // An engaged optional is a refusal and stops parsing at once; setters for earlier arguments
    // have already run.
    if (const auto refusal = entry->setValue(value)) {
      refuse(name + " " + platform::excerpt(value) + ": " + *refusal, err);
      return Outcome::usageError;
    }
  }
  return Outcome::run;
}

void ArgumentParser::refuse(const std::string &reason, std::ostream &err) const {
  err << usage() << program_ << ": " << reason << " (see " << program_ << " --help)\n";
}

std::string ArgumentParser::usage() const {
  std::string text;
  for (std::size_t i = 0; i < synopsis_.size(); ++i) {
    // The first synopsis line follows "usage: ", and later ones follow seven spaces, so they line
    // up under it.
    text += (i == 0 ? "usage: " : "       ") + synopsis_[i] + "\n";
  }
  return text;
}

// Sections follow registration order. The Arguments section is left out when no positional was
// described, and -h, --help comes after every registered option.
std::string ArgumentParser::help() const {
  std::string text = usage() + "\n" + description_ + "\n";
  if (!positionals_.empty()) {
    text += "\nArguments:\n";
    for (const auto &[name, help] : positionals_) {
      text += indented(name, help);
    }
  }
  text += "\nOptions:\n";
  for (const auto &entry : options_) {
    text +=
        indented(entry.name + (entry.valueName.empty() ? "" : " " + entry.valueName), entry.help);
  }
  text += indented("-h, --help", "print this help and exit");
  for (const auto &note : notes_) {
    text += "\n" + note + "\n";
  }
  return text;
}

int exitStatus(ArgumentParser::Outcome outcome) {
  switch (outcome) {
  case ArgumentParser::Outcome::help:
    return 0;
  case ArgumentParser::Outcome::outputFailed:
    return 1;
  // run also falls through to here and gives 2.
  default:
    return 2;
  }
}

std::optional<unsigned long long>
parseWholeNumber(const std::string &text, unsigned long long minimum, unsigned long long maximum) {
  // strtoull alone would accept leading spaces and a sign, turning "-1" into a huge value; the
  // digit check leaves only overflow and the range to test.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // strtoull sets errno only on failure, so a stale ERANGE from an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || value < minimum || value > maximum) {
    return std::nullopt;
  }
  return value;
}

} // namespace murmurquill
