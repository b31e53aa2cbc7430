#include "app/services/HotkeyMonitor.hpp"

#include "tests/app/AppTestSupport.hpp"

#include "platform/input/x11/X11EventTapService.hpp"
#include "platform/system/ManualExecutor.hpp"
#include "tests/support/AnnouncingProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <poll.h>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// Once the X server is gone the key tap cannot be enabled again (the app ends on that loss with
// a line of its own): the monitor must not claim to have re-enabled it.
TEST(HotkeyMonitorServerLossTest, ALostServerIsNotSaidToHaveReEnabledTheTap) {
  auto server = std::make_unique<mqtest::AnnouncingProcess>([](const std::string &fd) {
    return std::vector<std::string>{"Xvfb", "-displayfd", fd,          "-screen",
                                    "0",    "640x480x24", "-nolisten", "tcp"};
  });
  if (!server->line()) {
    GTEST_SKIP() << "needs the Xvfb program";
  }
  auto main = std::make_shared<platform::ManualExecutor>();
  const auto taps = std::make_shared<platform::X11EventTapService>(
      main, platform::X11EventTapServiceOptions{.connection = {":" + *server->line()}});
  testing::LogRecorder log;
  const auto monitor = HotkeyMonitor::make(taps, main, log.sink());
  monitor->start();
  ASSERT_TRUE(monitor->isRunning());
  ASSERT_NE(taps->connection(), nullptr);
  const std::size_t before = log.lines().size();

  server.reset(); // the server ends under the tap
  // The tap hears of the loss on its thread and tells the main executor; the monitor's answer
  // leaves the service without a connection.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (taps->connection() != nullptr && std::chrono::steady_clock::now() < deadline) {
    main->runUntilIdle();
    poll(nullptr, 0, 20);
  }
  main->runUntilIdle();
  ASSERT_EQ(taps->connection(), nullptr) << "the tap never heard of the loss";
  const auto lines = log.lines();
  for (std::size_t i = before; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("re-enabled"), std::string::npos) << lines[i];
  }
  monitor->stop();
}

} // namespace
} // namespace murmurquill
