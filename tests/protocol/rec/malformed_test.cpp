// Declarations written wrong through the macros are reported by the registry's checks (this
// program registers them on purpose; the program of tests/protocol/message_set has none).

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "protocol/rec/registry.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::rectest {

struct Misordered {
  struct A {};
  struct B {};
  std::variant<A, B> v;
};
REC_DECLARE(Misordered)

struct BadPresence {
  std::uint32_t n = 0;
  std::vector<std::string> list;
};
REC_DECLARE(BadPresence)

struct Twice {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};
REC_DECLARE(Twice)

}  // namespace wendro::rectest

#include "protocol/rec/declare.hpp"

namespace wendro::rectest {

REC_TAGGED(Misordered, "t", T(B, "b"), T(A, "a"))
REC_RECORD(BadPresence, F(n).opt(), F(list).def().omit_false().alias("n"))
// Two entries for one member satisfy the compiler's member count while `b` is left out.
REC_RECORD(Twice, F(a).req(), F(a).key("b").req())

namespace {

TEST(MalformedDeclarations, AreReported) {
  const auto problems = rec::check_declarations();
  auto reported = [&](std::string_view text) {
    return std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p == text; });
  };
  EXPECT_TRUE(reported("Misordered: variant 0 is declared out of the variant's order"));
  EXPECT_TRUE(reported("Misordered: variant 1 is declared out of the variant's order"));
  EXPECT_TRUE(reported("BadPresence: field `n` is optional but its kind is not"));
  EXPECT_TRUE(reported("BadPresence: key `n` is declared twice"));
  EXPECT_TRUE(reported("BadPresence: field `list` omitted when false but not a boolean"));
  EXPECT_TRUE(reported("Twice: field `b` names a member already listed"));
  EXPECT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace wendro::rectest
