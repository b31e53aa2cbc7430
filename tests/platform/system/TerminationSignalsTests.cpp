#include "platform/system/TerminationSignals.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <string>

namespace platform {
namespace {

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

// A signal that would end the process arrives as input instead, and the disposition found
// before comes back afterwards.
TEST_P(TerminationSignalsTest, ArrivesAsInputAndThePreviousDispositionComesBack) {
  const int signal = GetParam();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(signal, &ignore, &saved), 0);
  {
    TerminationSignals signals;
    EXPECT_FALSE(readable(signals.fileDescriptor()));
    EXPECT_TRUE(signals.take().empty());
    ASSERT_EQ(raise(signal), 0);
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(readable(signals.fileDescriptor()));
    EXPECT_EQ(signals.take(), (std::vector<int>{signal, signal}));
    EXPECT_FALSE(readable(signals.fileDescriptor()));
  }
  struct sigaction now {};
  ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_EQ(sigaction(signal, &saved, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, TerminationSignalsTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// What arrived while no instance lived is not reported to the next one.
TEST(TerminationSignalsLifeTest, ANewInstanceStartsWithNothingPending) {
  {
    TerminationSignals signals;
    ASSERT_EQ(raise(SIGTERM), 0);
  }
  TerminationSignals signals;
  EXPECT_TRUE(signals.take().empty());
}

} // namespace
} // namespace platform
