// TerminalKind, RestartPolicy, GitRefOp and RemoteFlagState: tags, positions, unit variants
// with extra keys, array forms and their writing.

#include "protocol/git/git_ref_op.hpp"
#include "protocol/node/remote_flag_state.hpp"
#include "protocol/session/restart_policy.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "record_support.hpp"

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

TEST(GitRefOp, Reading) {
  const char* modes = "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`";
  expect_cases<GitRefOp>({
      {R"({"op":"reset","target":"HEAD~1","mode":"hard"})", ""},
      {R"({"op":"reset","target":"HEAD~1","mode":{"soft":null}})", ""},
      {R"({"op":"reset","target":"HEAD~1"})", "missing field `mode`"},
      {R"({"op":"reset","target":"HEAD~1","mode":"Hard"})", modes},
      {R"({"op":"delete_branch","name":"topic","force":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"create_tag","name":"release","message":"x"})", "missing field `target`"},
      {R"({"op":"reword","message":""})", ""},
      {R"({"op":"create_branch","name":"b","start":"main","checkout":true,"op":"abort"})", "duplicate field `op`"},
      {R"({"op":"abort","rev":"x"})", ""},
      {R"({"op":12,"message":"m"})", ""},
      {R"({"op":14})", "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {R"(["fetch","origin","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["create_branch","b"])", "invalid length 1, expected struct variant GitRefOp::CreateBranch with 3 elements"},
      {R"({"op":"push"})",
       "unknown variant `push`, expected one of `checkout`, `create_branch`, `rename_branch`, `delete_branch`, "
       "`create_tag`, `delete_tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
  });
  struct Written {
    const char* input;
    const char* json;
  };
  const Written written[] = {
      {R"(["create_tag","release","HEAD"])", R"({"op":"create_tag","name":"release","target":"HEAD"})"},
      {R"({"op":"create_tag","name":"r","target":"t","message":null})", R"({"op":"create_tag","name":"r","target":"t"})"},
      {R"(["fetch"])", R"({"op":"fetch"})"},
      {R"({"op":"fetch","remote":"origin"})", R"({"op":"fetch","remote":"origin"})"},
      {R"({"op":"delete_branch","name":"topic"})", R"({"op":"delete_branch","name":"topic","force":false})"},
      {R"({"op":12,"message":"m"})", R"({"op":"reword","message":"m"})"},
      {R"({"mode":{"soft":{}},"op":"reset","target":"x"})", R"({"op":"reset","target":"x","mode":"soft"})"},
      {R"({"op":"abort","rev":"x"})", R"({"op":"abort"})"},
  };
  for (const Written& w : written) EXPECT_EQ(rec::to_json(read_ok<GitRefOp>(w.input)), w.json) << w.input;
}

TEST(RemoteFlagState, Reading) {
  expect_cases<RemoteFlagState>({
      {R"({"state":"on","percent":50})", ""},
      {R"({"state":"rollout","percent":255})", ""},
      {R"({"state":"rollout"})", "missing field `percent`"},
      {R"(["rollout"])", "invalid length 0, expected struct variant RemoteFlagState::Rollout with 1 element"},
      {R"(["rollout",25,1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"state":"rollout","percent":256})", "invalid value: integer `256`, expected u8"},
      {R"({"state":"rollout","percent":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"state":"rollout","percent":12.5})", "invalid type: floating point `12.5`, expected u8"},
      {R"({"state":"rollout","percent":null})", "invalid type: null, expected u8"},
      {R"({"state":"Beta"})", "unknown variant `Beta`, expected one of `off`, `beta`, `rollout`, `on`"},
      {R"({"state":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum RemoteFlagState"},
  });
  EXPECT_EQ(rec::to_json(read_ok<RemoteFlagState>(R"({"state":3})")), R"({"state":"on"})");
  EXPECT_EQ(rec::to_json(read_ok<RemoteFlagState>(R"(["rollout",25])")), R"({"state":"rollout","percent":25})");
  // An optional field of this kind reads null as none.
  auto none = rec::read<std::optional<RemoteFlagState>>(json::Value());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace wendro::recordtest
