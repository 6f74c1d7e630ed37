// The main of every test program: the run guard first, while the program has one thread.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_guard.hpp"

int main(int argc, char** argv) {
  wendro::test_support::start_run_guard();
  // A write to a socket the other side closed fails with EPIPE instead of ending the test
  // program (fake servers and clients write without MSG_NOSIGNAL). A handler, not SIG_IGN:
  // programs the tests start get the default disposition back at exec.
  std::signal(SIGPIPE, [](int) {});
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
