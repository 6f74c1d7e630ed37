// SessionInfo: required keys, defaults, refusals, offset times and the array form.

#include <fmt/format.h>

#include "protocol/session/info.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Checks how SessionInfo is read from JSON objects and arrays and written back. The required
// members are kept without outer braces so that session() can append a fragment, which alone then
// decides between acceptance and refusal. Tests that drop or change a required member edit the
// finished text instead, and the array test builds its own input by position.
const std::string kSessionRequired = fmt::format(
    R"("id":"{}","mode":"pty","working_dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
    R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0)",
    kId);

std::string session(std::string_view extra = {}) {
  return object_of(kSessionRequired, extra);
}

TEST(SessionInfo, RequiredKeysAndDefaults) {
  auto s = read_ok<SessionInfo>(session());
  EXPECT_EQ(s.kind.v.index(), 0u);
  EXPECT_EQ(s.provider, AgentProvider::Claude);
  EXPECT_FALSE(s.hidden || s.agent_working || s.awaiting_input);
  EXPECT_TRUE(s.tags.empty() && s.subagents.empty());
  EXPECT_FALSE(s.name || s.layout_slot || s.owner);
  EXPECT_EQ(rec::to_json(s),
            fmt::format(R"({{"id":"{}","name":null,"mode":"pty","working_dir":"/w","model":null,)"
                        R"("created_at":"2024-01-02T03:04:05Z","last_active":"2024-01-02T03:04:05Z",)"
                        R"("attached_clients":0,"kind":{{"type":"claude"}},"provider":"claude","hidden":false,)"
                        R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
                        R"("awaiting_input":false}})",
                        kId));

  // These are whole documents, not fragments. A bad value is refused as it is read, before missing
  // keys are looked for: {"hidden":null} complains about null although id is missing too.
  expect_cases<SessionInfo>({
      {R"({"working_dir":"/w"})", "missing field `id`"},
      {R"({"hidden":null})", "invalid type: null, expected a boolean"},
      {R"({"mode":"PTY"})", "unknown variant `PTY`, expected one of `pty`, `sdk`, `adopted`"},
      {R"({"mode":0})", "invalid type: integer `0`, expected string or map"},
  });
  std::string without_clients = session();
  // The 21 characters include the leading comma, so the object still ends cleanly after
  // last_active.
  without_clients.erase(without_clients.find(R"(,"attached_clients":0)"), 21);
  EXPECT_EQ(refusal<SessionInfo>(without_clients), "missing field `attached_clients`");
}

TEST(SessionInfo, FieldRefusals) {
  // 70000 is past the u16 limit of 65535. Unknown keys such as kinds are skipped, and percent 255
  // shows that reading doesn't cap the value at 100.
  const Case cases[] = {
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("name":null)", ""},
      {R"("pty_cols":70000)", "invalid value: integer `70000`, expected u16"},
      {R"("kind":{"type":"claude"},"kind":{"type":"claude"})", "duplicate field `kind`"},
      {R"("kinds":5)", ""},
      {R"("claim_id":"not a uuid","claimed_by":"x")", ""},
      {R"("kind":{"type":"shell"})", "missing field `command`"},
      {R"("subagents":[{"tool_use_id":"t"}])", "missing field `status`"},
      {R"("dev_server":{"port":1,"bound_host":"h"})", "missing field `urls`"},
      {R"("stall":{"input_at":"2024-01-02T03:04:05Z","detected_at":"x","unanswered_inputs":1})",
       "input contains invalid characters"},
      {R"("progress":{"state":"normal","percent":255})", ""},
      {R"("owner":[])", ""},  // every field of a client identity is omissible
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<SessionInfo>(session(c.input)), c.refusal) << c.input;
}

TEST(SessionInfo, OffsetTimestampsReadAsUtc) {
  std::string text = session();
  const std::string from = R"("created_at":"2024-01-02T03:04:05Z")";
  // Replaced rather than appended, so that created_at occurs once. 05:04:05 at +02:00 is two hours
  // ahead of UTC, hence 03:04:05Z.
  text.replace(text.find(from), from.size(), R"("created_at":"2024-01-02T05:04:05+02:00")");
  EXPECT_EQ(read_ok<SessionInfo>(text).created_at.to_rfc3339(), "2024-01-02T03:04:05Z");
}

TEST(SessionInfo, ArrayForm) {
  std::string head = fmt::format(R"(["{}",null,"sdk","/w",null,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z",1,null,null)", kId);
  auto array = [&](int extra) {
    std::string s = head;
    const char* more[] = {"null", "null", "null", R"({"type":"shell","command":"c"})", R"("codex")", "true", "null"};
    for (int i = 0; i < extra; ++i) s += std::string(",") + more[i];
    return s + "]";
  };
  // The length reported is the position where a needed element is missing. With ten elements,
  // positions 10 to 15 take defaults and reading stops at 16; with sixteen it stops at the same
  // place. A null there is enough, as the next array shows.
  EXPECT_EQ(refusal<SessionInfo>(array(0)), "invalid length 16, expected struct SessionInfo with 38 elements");
  EXPECT_EQ(refusal<SessionInfo>(array(6)), "invalid length 16, expected struct SessionInfo with 38 elements");
  auto s = read_ok<SessionInfo>(array(7));
  EXPECT_EQ(s.mode, SessionMode::Sdk);
  EXPECT_EQ(s.provider, AgentProvider::Codex);
  EXPECT_TRUE(s.hidden);
  EXPECT_EQ(s.kind.v.index(), 1u);
  // Cuts the last null, leaving positions 0 to 8, so position 9 is the one found missing.
  std::string nine = head.substr(0, head.rfind(','));
  EXPECT_EQ(refusal<SessionInfo>(nine + "]"), "invalid length 9, expected struct SessionInfo with 38 elements");
}

}  // namespace
}  // namespace wendro::recordtest
