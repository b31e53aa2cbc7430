/*
 * Builds a private home inside a temporary folder. The constructor creates the folders that
 * variables() pairs with HOME and the XDG base variables. environment() and enter() read that same
 * list, one to build an environment for a child program and one to change this process's own.
 * Because the list is kept in one place, the folders created, exported and entered are always the
 * same set.
 */
#include "tests/support/PrivateHome.hpp"

#include <algorithm>
#include <cstdlib>

extern char **environ;

namespace mqtest {

PrivateHome::PrivateHome() {
  for (const auto &[name, folder] : variables()) {
    std::filesystem::create_directories(folder);
  }
  // The runtime folder holds sockets; programs refuse one that others may enter.
  std::filesystem::permissions(path() / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

std::vector<std::pair<std::string, std::filesystem::path>> PrivateHome::variables() const {
  return {{"HOME", path()},
          {"XDG_CONFIG_HOME", path() / ".config"},
          {"XDG_CACHE_HOME", path() / ".cache"},
          {"XDG_DATA_HOME", path() / ".local/share"},
          {"XDG_STATE_HOME", path() / ".local/state"},
          {"XDG_RUNTIME_DIR", path() / "runtime"}};
}

std::vector<std::string> PrivateHome::environment() const {
  const auto own = variables();
  std::vector<std::string> entries;
  // An inherited entry is kept unless its name is one of ours, so the six own entries added below
  // are the only values for those names. An entry without '=' is taken whole as its name, since
  // find returns npos.
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (std::none_of(own.begin(), own.end(), [&](const auto &set) { return set.first == name; })) {
      entries.push_back(variable);
    }
  }
  for (const auto &[name, folder] : own) {
    entries.push_back(name + "=" + folder.string());
  }
  return entries;
}

void PrivateHome::enter() const {
  for (const auto &[name, folder] : variables()) {
    // The last argument 1 overwrites a value that is already set.
    setenv(name.c_str(), folder.c_str(), 1);
  }
}

} // namespace mqtest
