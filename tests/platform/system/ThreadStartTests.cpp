#include "platform/system/ThreadStart.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// What a thread's start that failed with `code` is said to be, for a new thread's stack of
// `stackBytes`: "memory" (std::bad_alloc) or "system" (the error as it was).
std::string failureFor(int code, std::size_t stackBytes) {
  try {
    try {
      throw std::system_error(code, std::generic_category());
    } catch (const std::system_error &error) {
      rethrowThreadStartFailure(error, stackBytes);
    }
  } catch (const std::bad_alloc &) {
    return "memory";
  } catch (const std::system_error &error) {
    return error.code().value() == code ? "system" : "another error";
  }
  return "nothing";
}

// The system says "try again" both when a new thread's stack finds no room in the address space
// and when a limit on threads is reached: only the first is memory. A stack larger than any
// address space stands for the first, a small one that fits for the second.
TEST(ThreadStartTest, AStartRefusedForWantOfAddressSpaceIsMemory) {
  constexpr std::size_t kNoRoom = std::size_t{1} << 62;
  constexpr std::size_t kRoom = std::size_t{64} << 10;
  struct Case {
    int code;
    std::size_t stackBytes;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {EAGAIN, kNoRoom, "memory"},
      {EAGAIN, kRoom, "system"}, // a limit on threads, with room to spare
      {EAGAIN, 0, "system"},     // the default stack fits here
      {EPERM, kNoRoom, "system"},
      {EINVAL, kNoRoom, "system"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " with a stack of " + std::to_string(c.stackBytes));
    EXPECT_EQ(failureFor(c.code, c.stackBytes), c.expected);
  }
}

} // namespace
} // namespace platform
