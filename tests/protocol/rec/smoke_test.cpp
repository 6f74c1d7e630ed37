/*
 * Takes one shell terminal kind through the whole chain, from JSON text to parsed value to typed
 * record, then back to the same JSON and to debug text.
 */
#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "util/json/parser.hpp"

namespace wendro {
TEST(Smoke, TerminalKind) {
  auto v = json::parse(R"({"type":"shell","command":"bash","args":["-l"]})");
  ASSERT_TRUE(v);
  auto k = rec::read<TerminalKind>(*v);
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(rec::to_json(*k), R"({"type":"shell","command":"bash","args":["-l"]})");
  EXPECT_EQ(rec::debug(*k), R"(Shell { command: "bash", args: Some(["-l"]) })");
}
}  // namespace wendro
