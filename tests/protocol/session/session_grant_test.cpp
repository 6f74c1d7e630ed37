// The grant inside a session credential: strict keys, absent ids left out, short array forms.

#include "protocol/session/grant.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Reads each grant and writes it back, comparing the result with the expected JSON or with a
// refusal text marked by its prefix. ids is applied to input and expected text alike, so $1 and $2
// agree on both sides.
TEST(SessionGrant, StrictKeysAndAbsentIdsLeftOut) {
  // An array may stop after u, since sid and chat can be missing; ["agent"] ends before position
  // 1, where u is required.
  const Case cases[] = {
      {R"({"s":"agent","u":"me","sid":"$1"})", R"({"s":"agent","u":"me","sid":"$1"})"},
      {R"({"s":"agent","u":"me","sid":null,"chat":null})", R"({"s":"agent","u":"me"})"},
      {R"(["assistant","me"])", R"({"s":"assistant","u":"me"})"},
      {R"(["agent","me","$1","$2"])", R"({"s":"agent","u":"me","sid":"$1","chat":"$2"})"},
      {R"({"s":{"assistant":null},"u":"me"})", R"({"s":"assistant","u":"me"})"},
      {R"(["agent"])", "refused: invalid length 1, expected struct SessionGrant with 4 elements"},
      {R"({"s":"agent","u":"me","x":1})", "refused: unknown field `x`, expected one of `s`, `u`, `sid`, `chat`"},
      {R"({"s":"agent","u":"me","u":"you"})", "refused: duplicate field `u`"},
      {R"({"s":"agent"})", "refused: missing field `u`"},
      {R"({"s":"Agent","u":"me"})", "refused: unknown variant `Agent`, expected `agent` or `assistant`"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_rewrite<SessionGrant>(ids(c.input)), ids(c.expected)) << c.input;
}

}  // namespace
}  // namespace wendro::protocoltest
