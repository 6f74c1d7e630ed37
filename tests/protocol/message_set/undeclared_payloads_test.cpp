// The message kinds whose payload record is not declared yet. They still read (their members
// are kept as read), so a forgotten declaration would pass unnoticed: this list is committed,
// and a family that declares payloads removes their lines. A kind missing from the list, or
// listed but declared, fails here.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/server_message/kind.hpp"

namespace wendro {
namespace {

TEST(UndeclaredPayloads, MatchTheCommittedList) {
  std::string actual;
  for (const rec::MessageSet* set : {&client_message_set(), &server_message_set(), &peer_message_set()})
    for (std::string_view name : set->undeclared()) actual += fmt::format("{}::{}\n", set->name(), name);

  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/message_set/undeclared_payloads.txt");
  ASSERT_TRUE(in) << "missing undeclared_payloads.txt";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "the kinds without a payload declaration are now:\n" << actual;
}

}  // namespace
}  // namespace wendro
