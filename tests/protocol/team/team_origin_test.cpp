// Team origins: older names read and written back as the main ones.

#include "protocol/team/team_origin.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The chat kind and the chat_id key are accepted on input only. Both id keys fill the same field,
// so giving both is a duplicate, while unknown keys are dropped and kind names must match in case.
TEST(TeamOrigin, OlderNamesReadAndWrittenBackAsTheMainOnes) {
  expect_rewrites<TeamOrigin>({
      {R"({"kind":"chat","chat_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"({"kind":"agent","agent_id":"$1","agent_id_x":1})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"({"kind":"agent","agent_id":"$1","chat_id":"$1"})", "refused: duplicate field `agent_id`"},
      {R"({"kind":"Agent","agent_id":"$1"})", "refused: unknown variant `Agent`, expected one of `agent`, `chat`, `session`"},
      {R"({"kind":"session"})", "refused: missing field `session_id`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
