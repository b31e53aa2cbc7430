// Every test program's start. The program runs with a home and XDG folders of its own, so what
// a library keeps per user (a sound client's runtime link, a cache) stays out of the home of
// whoever runs the tests; then Google Test runs the tests. The home is a local of main: a forked
// child that exits never removes it under its parent.
#include "tests/support/PrivateHome.hpp"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  const mqtest::PrivateHome home;
  home.enter();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
