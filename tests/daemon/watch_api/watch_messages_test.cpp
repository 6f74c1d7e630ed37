// An agent's recent conversation for a companion device: what each provider's lines give,
// merging, and the bounds, then the route over a real store.

#include "daemon/watch_api/messages.hpp"

#include "tests/daemon/watch_api/watch_agent_fixture.hpp"

namespace wendro::daemon::watch_api {
namespace {

using R = WatchMessageRole;

// Holds only what the case table compares. Random ids and times are left out, since they would
// make equal conversations look different; the time has a check of its own.
struct Shown {
  R role;
  std::string text;
  bool operator==(const Shown&) const = default;
};
// Lets the test framework print readable values when a comparison fails; the role appears as its
// number.
std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << static_cast<int>(s.role) << ":" << s.text; }

// Each line recorded one second after the previous one.
WatchMessageList read(AgentProvider provider, const std::vector<std::string>& lines, bool older = false) {
  // Entries run from oldest to newest, the order the builder is given them in; the line at index i
  // is recorded at second 1700000000 + i.
  std::vector<AgentTranscriptEntry> entries;
  for (std::size_t i = 0; i < lines.size(); ++i)
    entries.push_back({.id = Uuid::v4(), .recorded_at = Timestamp(1700000000 + static_cast<std::int64_t>(i), 0),
                       .line = lines[i]});
  // The flag says that older lines exist beyond those passed in, which the builder can't tell from
  // the entries.
  return build_watch_messages(provider, entries, older);
}
std::vector<Shown> shown(const WatchMessageList& list) {
  std::vector<Shown> out;
  for (const auto& m : list.messages) out.push_back({m.role, m.text});
  return out;
}

// The argument is the inside of the content array, so several items separated by commas make one
// line with several pieces.
std::string claude(std::string_view content) {
  return R"({"type":"assistant","message":{"content":[)" + std::string(content) + "]}}";
}

TEST(WatchMessages, WhatEachProviderShows) {
  struct Case {
    std::string name;
    AgentProvider provider;
    std::vector<std::string> lines;
    std::vector<Shown> expected;
  };
  // Neighbouring assistant texts are joined with a space, unless another kind of message comes
  // between them. A tool call shows its name and the first line of its command, so "ls\nrm x"
  // gives "Bash: ls", and a command given as an array is joined with spaces. A repeated id is
  // shown once. Where the detail is missing, the bare name remains, as with "Mystery" or "MCP". In
  // the last case each run of whitespace, the no-break space included, shrinks to one space, and
  // texts that are blank after that give no message.
  const std::vector<Case> cases = {
      {"assistant pieces merge", AgentProvider::Claude,
       {claude(R"({"type":"text","text":"Hello"})"), claude(R"({"type":"text","text":"world"})")},
       {{R::Assistant, "Hello world"}}},
      {"thinking keeps them apart", AgentProvider::Claude,
       {claude(R"({"type":"text","text":"a"})"), claude(R"({"type":"thinking","thinking":"hmm"})"),
        claude(R"({"type":"text","text":"b"})")},
       {{R::Assistant, "a"}, {R::Thinking, "hmm"}, {R::Assistant, "b"}}},
      {"one line, in order", AgentProvider::Claude,
       {claude(R"({"type":"thinking","thinking":"plan"},{"type":"text","text":"doing it"},)"
               R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls\nrm x"}},)"
               R"({"type":"tool_use","id":"t2","name":"Read","input":{"file_path":"/a"}})")},
       {{R::Thinking, "plan"}, {R::Assistant, "doing it"}, {R::Tool, "Bash: ls"}, {R::Tool, "Read /a"}}},
      {"a tool call seen again is shown once", AgentProvider::Claude,
       {claude(R"({"type":"tool_use","id":"t1","name":"Grep","input":{"pattern":"x"}})"),
        claude(R"({"type":"tool_use","id":"t1","name":"Grep","input":{"pattern":"x"}})"),
        claude(R"({"type":"tool_use","name":"Mystery"})")},
       {{R::Tool, "Grep: x"}, {R::Tool, "Mystery"}}},
      {"user lines are never merged", AgentProvider::Claude,
       {R"({"type":"wendro_user","text":"one"})", R"({"type":"wendro_user","text":"two"})", "not json",
        R"({"type":"system"})"},
       {{R::User, "one"}, {R::User, "two"}}},
      {"codex", AgentProvider::Codex,
       {R"({"type":"item.completed","item":{"type":"reasoning","text":"think"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"done"}})",
        R"({"type":"item.completed","item":{"type":"web_search"}})",
        R"({"type":"item.completed","item":{"type":"web_search","query":"rain"}})",
        R"({"type":"item.completed","item":{"type":"command_execution","command":["git","status"]}})",
        R"({"type":"item.completed","item":{"type":"command_execution","command":"make\ntest"}})",
        R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a.c"},{"path":"b.c"}]}})",
        R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"fs","tool":"read"}})",
        R"({"type":"item.completed","item":{"type":"mcp_tool_call"}})",
        R"({"type":"item.completed","item":{"type":"todo_list"}})"},
       {{R::Thinking, "think"}, {R::Assistant, "done"}, {R::Tool, "WebSearch"}, {R::Tool, "WebSearch: rain"},
        {R::Tool, "Shell: git status"}, {R::Tool, "Shell: make"}, {R::Tool, "Edit a.c, b.c"}, {R::Tool, "MCP: fs read"},
        {R::Tool, "MCP"}}},
      {"opencode", AgentProvider::OpenCode,
       {R"({"type":"reasoning","part":{"text":"why"}})", R"({"type":"text","part":{"text":"so"}})",
        R"({"type":"tool_use","part":{"id":"p1","tool":"bash","state":{"input":{"command":"ls"}}}})",
        R"({"type":"tool_use","part":{"id":"p1","tool":"bash","state":{"input":{"command":"ls"}}}})",
        R"({"type":"tool_use","part":{"tool":"webfetch"}})"},
       {{R::Thinking, "why"}, {R::Assistant, "so"}, {R::Tool, "Bash: ls"}, {R::Tool, "Webfetch"}}},
      {"tidied", AgentProvider::Claude,
       {claude(R"({"type":"text","text":"  a \t\n b\u00a0 c "})"), claude(R"({"type":"thinking","thinking":"   "})"),
        R"({"type":"wendro_user","text":" \n "})"},
       {{R::Assistant, "a b c"}}},
  };
  // The case name is printed on failure, as the table gives no other hint which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(shown(read(c.provider, c.lines)), c.expected) << c.name;

  // Read again without shown(), which drops the time. The two lines are recorded at seconds
  // 1700000000 and 1700000001, and the merged message carries the second one.
  auto merged = read(AgentProvider::Claude, {claude(R"({"type":"text","text":"Hello"})"),
                                             claude(R"({"type":"text","text":"world"})")});
  EXPECT_EQ(merged.messages[0].at_ms, 1700000001000) << "the time of the line that last extended it";
}

TEST(WatchMessages, Bounds) {
  std::vector<std::string> lines;
  // 25 messages, m0 to m24, are one more than the 24 that are kept, so m0 falls out and m1 comes
  // first.
  for (int i = 0; i < 25; ++i) lines.push_back(R"({"type":"wendro_user","text":"m)" + std::to_string(i) + R"("})");
  auto last = read(AgentProvider::Claude, lines);
  ASSERT_EQ(last.messages.size(), 24u);
  EXPECT_EQ(last.messages.front().text, "m1");
  EXPECT_TRUE(last.truncated);
  // The same kind of line alone is complete, so the flag above came from the dropped message.
  EXPECT_FALSE(read(AgentProvider::Claude, {lines[0]}).truncated);
  EXPECT_TRUE(read(AgentProvider::Claude, {lines[0]}, true).truncated) << "older lines were not read";

  // One character over the limit of 600: 597 are kept and the three dots bring it back to exactly
  // 600.
  auto cut = read(AgentProvider::Claude, {R"({"type":"wendro_user","text":")" + std::string(601, 'x') + R"("})"});
  EXPECT_EQ(cut.messages[0].text, std::string(597, 'x') + "...");
  // Exactly 600 characters fit and stay uncut, without dots.
  EXPECT_EQ(read(AgentProvider::Claude, {R"({"type":"wendro_user","text":")" + std::string(600, 'x') + R"("})"})
                .messages[0].text.size(),
            600u);

  // 24 messages of 600 four-byte characters are far over 24576 bytes: the oldest go first.
  std::string wide;
  // One character of four bytes, so the text is 600 characters but 2400 bytes. The limit per
  // message counts characters: cut to 600 bytes each, all 24 would fit and nothing would be
  // dropped below.
  for (int i = 0; i < 600; ++i) wide += "\xf0\x9f\x98\x80";
  std::vector<std::string> big(24, R"({"type":"wendro_user","text":")" + wide + R"("})");
  auto bounded = read(AgentProvider::Claude, big);
  // The bound applies to the whole list as JSON, field names and times included, not just to the
  // texts. At 2400 bytes of text each, at most ten messages fit into 24576.
  EXPECT_LE(rec::to_json(bounded).size(), kWatchMessagesBytes);
  EXPECT_LT(bounded.messages.size(), 24u);
  // Dropping from the old end must stop as soon as the rest fits and not empty the list.
  EXPECT_GT(bounded.messages.size(), 0u);
  EXPECT_TRUE(bounded.truncated);
}

class WatchMessagesRoute : public testing::WatchAgentFixture {};

TEST_F(WatchMessagesRoute, ReadsTheNewestLines) {
  // One line per second from m0 to m400, far more than one reply can show.
  for (int i = 0; i < 401; ++i) add(i, R"({"type":"wendro_user","text":"m)" + std::to_string(i) + R"("})");
  // run() drives the route on its own io_context until it has finished, so the reply is complete
  // when this returns.
  auto reply = run([&] { return serve_watch_messages(services_, request(WatchRouteKind::Messages, agent_)); });
  ASSERT_EQ(reply.status, 200);
  auto list = rec::read_text<WatchMessageList>(reply.body);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->truncated);
  // The newest line comes last, so cutting must happen at the old end.
  EXPECT_EQ(list->messages.back().text, "m400");
  // m400 was added at second 400; the time is reported in milliseconds, and the LL makes the
  // product 64 bits wide.
  EXPECT_EQ(list->messages.back().at_ms, (1700000000 + 400) * 1000LL);
  EXPECT_EQ(list->messages.back().role, R::User);

  // A random id belongs to no stored agent, which gives 404 and not an empty conversation.
  auto unknown = run([&] { return serve_watch_messages(services_, request(WatchRouteKind::Messages, Uuid::v4())); });
  EXPECT_EQ(unknown.status, 404);
}

}  // namespace
}  // namespace wendro::daemon::watch_api
