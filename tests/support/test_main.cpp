// The main of every test program: the run guard first, while the program has one thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_guard.hpp"

int main(int argc, char** argv) {
  wendro::test_support::start_run_guard();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
