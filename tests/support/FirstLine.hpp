#pragma once

#include <cstdio>
#include <string>

#include <poll.h>

namespace mqtest {

// The first line `process` writes, waiting at most a minute for it; empty when none came.
inline std::string firstLine(FILE *process) {
  pollfd said{::fileno(process), POLLIN, 0};
  char line[4096];
  if (::poll(&said, 1, 60000) != 1 || std::fgets(line, sizeof line, process) == nullptr) {
    return {};
  }
  return line;
}

} // namespace mqtest
