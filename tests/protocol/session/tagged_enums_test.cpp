// TerminalKind and RestartPolicy: tags, positions, unit variants with extra keys, array forms and
// their writing.

#include "protocol/session/restart_policy.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

TEST(TerminalKind, Reading) {
  expect_cases<TerminalKind>({
      {R"({"type":"claude","command":"c"})", ""},
      {R"({"type":"shell"})", "missing field `command`"},
      {R"({"type":"shell","command":"c","args":null})", ""},
      {R"({"type":"Shell","command":"c"})", "unknown variant `Shell`, expected `claude` or `shell`"},
      {R"({"command":"c"})", "missing field `type`"},
      {R"({"type":1,"command":"c"})", ""},
      {R"({"type":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":"shell","command":"a","type":"claude"})", "duplicate field `type`"},
      // The first tag is judged when met: a bad one wins over the later duplicate.
      {R"({"type":"x","type":"claude"})", "unknown variant `x`, expected `claude` or `shell`"},
      {R"(["shell","c",["a"]])", ""},
      {R"(["shell","c"])", ""},
      {R"(["shell"])", "invalid length 0, expected struct variant TerminalKind::Shell with 2 elements"},
      {R"(["shell","c",[],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["claude",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"([])", "missing field `type`"},
      {R"("claude")", "invalid type: string \"claude\", expected internally tagged enum TerminalKind"},
  });
  auto shell = read_ok<TerminalKind>(R"(["shell","bash",["-l"]])");
  EXPECT_EQ(rec::to_json(shell), R"({"type":"shell","command":"bash","args":["-l"]})");
  EXPECT_EQ(rec::to_json(TerminalKind{}), R"({"type":"claude"})");
  EXPECT_EQ(rec::to_json(TerminalKind{TerminalKind::Shell{"sh", std::nullopt}}), R"({"type":"shell","command":"sh","args":null})");
}

TEST(RestartPolicy, Reading) {
  expect_cases<RestartPolicy>({
      {R"({"kind":"never","max_restarts":"x"})", ""},
      {R"({"kind":"on_failure","max_restarts":3})", "missing field `window_secs`"},
      {R"({"kind":"on_failure"})", "missing field `max_restarts`"},
      {R"({"kind":"on_failure","max_restarts":-1,"window_secs":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"always"})", "unknown variant `always`, expected `never` or `on_failure`"},
      {R"(["on_failure",3])", "invalid length 1, expected struct variant RestartPolicy::OnFailure with 2 elements"},
      {R"(["on_failure"])", "invalid length 0, expected struct variant RestartPolicy::OnFailure with 2 elements"},
      {R"(["on_failure",3,60,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum RestartPolicy"},
  });
  auto p = read_ok<RestartPolicy>(R"([1,3,60])");
  EXPECT_EQ(rec::to_json(p), R"({"kind":"on_failure","max_restarts":3,"window_secs":60})");
  EXPECT_EQ(rec::debug(p), "OnFailure { max_restarts: 3, window_secs: 60 }");
}

}  // namespace
}  // namespace wendro::recordtest
