// The rules of messages between agents: the framing the receiver reads, the hop of a chain,
// which accounts match, the names of agents in texts, the per-sender rate, the idle
// notification's cut, the pair rule, the agents an account sees and the last reply an idle
// watch carries.

#include <gtest/gtest.h>

#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {
namespace {

// Feeds fixed inputs to the messaging rules and compares the exact text or value that comes back,
// so a changed word in a prompt or refusal fails here. The moment of sending and the default
// account are passed in, as instants counted from t0 and as default_run_as, so no test waits for
// real time. The pair rule and the account listing take rows built in memory by row(). The
// transcript tests hand over raw JSON lines, oldest first.
TEST(AgentMessagingRules, FramingNamesTheSenderAndKeepsTheText) {
  const auto id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(format_agent_message_prompt("Planner", id, "line one\nline two"),
            "[Message from agent \"Planner\" (agent id 0f8fad5b-d9cb-469f-a165-70867728950e), sent by its agent, not by "
            "the user. If that agent waits on you, your final reply in this turn is what it receives.]\n\nline one\nline two");
}

TEST(AgentMessagingRules, TheNewestUserEntryDecidesTheChain) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::uint32_t count;
  };
  // In the delivered-message case the answer comes from stepping back over the assistant entry and
  // the line that is not JSON to the from_chat entry with hops 6; the older "hi" no longer
  // matters. With a person's entry last, the earlier 3 gives way to 0. Hops that are not a number
  // count as 0 instead of failing.
  const std::vector<Case> cases = {
      {"empty transcript", {}, 0},
      {"a person's message", {R"({"type":"wendro_user","text":"hi"})", R"({"type":"result"})"}, 0},
      {"a delivered message",
       {R"({"type":"wendro_user","text":"hi"})", R"({"from_chat":{"hops":6,"id":"x","title":"A"},"type":"wendro_user"})",
        "not json", R"({"type":"assistant"})"},
       6},
      {"a person after agents",
       {R"({"from_chat":{"hops":3,"id":"x","title":"A"},"type":"wendro_user"})", R"({"type":"wendro_user","text":"me"})"},
       0},
      {"unreadable hops", {R"({"from_chat":{"hops":"two"},"type":"wendro_user"})"}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(latest_user_turn_hops(c.lines), c.count) << c.name;
}

TEST(AgentMessagingRules, AccountsMatchByteForByteOrIgnoringAsciiCase) {
  struct Case {
    std::optional<std::string> a, b;
    bool same;
  };
  // An account that is not named stands for the third argument, "daemon", so it matches "daemon"
  // and, ignoring case, "Daemon", but not "alice". The last pair differs because é and É are
  // different UTF-8 bytes, and case is ignored for ASCII letters alone.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},  {std::nullopt, "daemon", true}, {"Daemon", std::nullopt, true},
      {"alice", "ALICE", true},           {"alice", "bob", false},        {"alice", std::nullopt, false},
      {"alicé", "ALICÉ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_account(c.a, c.b, "daemon"), c.same) << c.a.value_or("-") << " / " << c.b.value_or("-");
}

TEST(AgentMessagingRules, AgentsAreNamedByTitleOrId) {
  // Titles are trimmed before use, and one that is blank after trimming gives way to the id. The
  // id stays without quotes, which tells it apart from a title.
  EXPECT_EQ(agent_name_in_text("  Planner ", "id-1"), "\"Planner\"");
  EXPECT_EQ(agent_name_in_text("  ", "id-1"), "id-1");
  EXPECT_EQ(agent_display_label("", "id-1"), "agent id-1");
  EXPECT_EQ(agent_display_label("Planner", "id-1"), "\"Planner\"");
  EXPECT_EQ(agent_title_or_default(" \t"), "Chat");
  EXPECT_EQ(agent_title_or_default(" Planner "), "Planner");
}

TEST(AgentMessagingRules, TheRateAllowsTenAMinuteAndNoRepeatedText) {
  AgentMessageRate rate;
  const auto a = Uuid::v4(), b = Uuid::v4(), c = Uuid::v4();
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ASSERT_TRUE(rate.check(a, b, "same", t0));
  // At 59 seconds the repeat still falls inside the minute. The instants passed in this test do
  // not rise steadily: after this call come 1, 2 and 30 seconds, so the rule has to cope with an
  // earlier time following a later one.
  auto again = rate.check(a, b, "same", t0 + std::chrono::seconds(59));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "duplicate message dropped: the same text went to this agent less than a minute ago");
  EXPECT_TRUE(rate.check(a, c, "same", t0 + std::chrono::seconds(1))) << "another receiver may get the same text";
  // These eight fill the minute: one message to b at t0, one to c and eight here make ten, counted
  // over both receivers. The refused repeat took no place, or the last of the eight would already
  // be the eleventh and fail.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(rate.check(a, b, "m" + std::to_string(i), t0 + std::chrono::seconds(2)));
  auto eleventh = rate.check(a, b, "eleventh", t0 + std::chrono::seconds(30));
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().to_string(),
            "rate limit: an agent may send at most 10 messages a minute to other agents; wait and try again");
  // The count is kept per sender, so b may still write while a is at its limit.
  EXPECT_TRUE(rate.check(b, a, "other sender", t0 + std::chrono::seconds(30)));
  // A minute after the first messages the window has room again, and the text may repeat.
  EXPECT_TRUE(rate.check(a, b, "same", t0 + std::chrono::seconds(61)));
}

TEST(AgentMessagingRules, TheIdleNotificationCarriesTheReplyCutOnACharacter) {
  EXPECT_EQ(idle_notification_text(std::nullopt), "Finished its turn without a text reply.");
  EXPECT_EQ(idle_notification_text("done"), "Finished its turn. Its last reply:\n\ndone");
  const std::string head = "Finished its turn. Its last reply:\n\n";
  // A reply of exactly 8192 bytes passes whole; the heading is not counted against the limit.
  EXPECT_EQ(idle_notification_text(std::string(8192, 'x')), head + std::string(8192, 'x'));
  // The marker " [...]" takes 6 bytes and counts toward the limit: 8186 + 6 = 8192.
  EXPECT_EQ(idle_notification_text(std::string(10000, 'x')), head + std::string(8186, 'x') + " [...]");
  // "é" is two bytes; one straddling the cut is left out whole.
  const std::string accented = std::string(8185, 'x') + "\xc3\xa9" + std::string(100, 'y');
  // After 8185 x's the é would fill bytes 8186 and 8187, and the cut at 8186 would split it. The
  // cut therefore moves back to 8185, leaving 8191 bytes with the marker.
  EXPECT_EQ(idle_notification_text(accented), head + std::string(8185, 'x') + " [...]");
}

// Builds a row with a fresh random id. A run_as of nullopt means that the agent names no account
// and falls under the node's default.
db::AgentInfoRow row(AgentWorkspaceKind kind, std::optional<std::string> run_as, std::string title = "") {
  db::AgentInfoRow r;
  r.id = Uuid::v4().to_string();
  r.title = std::move(title);
  r.workspace_kind = kind;
  r.run_as_user = std::move(run_as);
  return r;
}

TEST(AgentMessagingRules, ThePairRuleRefusesTheAssistantFirstThenOtherAccounts) {
  AgentServices s;
  const auto plain = row(AgentWorkspaceKind::Dedicated, std::nullopt, "A");
  // This row is the assistant and also names an account that plain does not, so the wording of the
  // refusal shows which rule was applied first.
  const auto assistant = row(AgentWorkspaceKind::Assistant, "someone-else");
  for (const auto* other : {&assistant}) {
    auto r = check_agent_message_pair(s, plain, *other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the Wendro Assistant does not take part in chat-to-chat messaging");
    // The refusal holds whichever side of the pair the assistant is on.
    EXPECT_FALSE(check_agent_message_pair(s, *other, plain));
  }
  const auto foreign = row(AgentWorkspaceKind::Dedicated, "zz-no-such-account");
  // The row was given no title, so the refusal names it by id, while plain appears by its title
  // "A".
  auto r = check_agent_message_pair(s, plain, foreign);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "agent " + foreign.id +
                                       " runs as another account than agent \"A\"; agents message only agents of the same account");
  // The node's default account stands for agents that name none.
  s.default_run_as = "zz-no-such-account";
  EXPECT_TRUE(check_agent_message_pair(s, plain, foreign));
  // Both sides now resolve to the same account, with ASCII case ignored here too, and a Project
  // agent may take part like a Dedicated one.
  EXPECT_TRUE(check_agent_message_pair(s, plain, row(AgentWorkspaceKind::Project, "ZZ-NO-SUCH-ACCOUNT")));
}

TEST(AgentMessagingRules, AnAccountSeesOnlyItsOwnAgentsInListOrder) {
  AgentServices s;
  s.default_run_as = "Node-Default";
  const std::vector<db::AgentInfoRow> agents{row(AgentWorkspaceKind::Dedicated, "ALICE", "upper"),
                                             row(AgentWorkspaceKind::Dedicated, "bob", "bob"),
                                             row(AgentWorkspaceKind::Dedicated, std::nullopt, "default"),
                                             row(AgentWorkspaceKind::Notes, "alice", "lower")};
  // Collects the titles in the order the rule returns them. Comparing whole vectors then checks
  // the order as well as the choice.
  auto titles = [&](const std::optional<std::string>& account) {
    std::vector<std::string> out;
    for (const auto& a : list_agents_of_account(s, agents, account)) out.push_back(a.title);
    return out;
  };
  EXPECT_EQ(titles("alice"), (std::vector<std::string>{"upper", "lower"}));
  EXPECT_EQ(titles("node-default"), (std::vector<std::string>{"default"})) << "an agent naming no account runs as the node's";
  EXPECT_TRUE(titles("carol").empty());
}

TEST(AgentMessagingRules, TheLastReplyIsTheNewestTextOfTheNewestTurn) {
  const std::string said_before = R"({"message":{"content":[{"text":"old","type":"text"}],"role":"assistant"},"type":"assistant"})";
  const std::string said = R"({"message":{"content":[{"text":"new","type":"text"}],"role":"assistant"},"type":"assistant"})";
  const std::string user = R"({"type":"wendro_user","text":"go"})";
  // The user entry starts the newest turn, so "old" before it is out of reach, and the result
  // entry at the end does not displace the assistant's text.
  EXPECT_EQ(agent_last_reply(AgentProvider::Claude, {said_before, user, said, R"({"type":"result","result":""})"}), "new");
  // An older turn's reply is not passed off as the newest one; nullopt is the value for which
  // idle_notification_text says there was no text reply.
  EXPECT_EQ(agent_last_reply(AgentProvider::Claude, {said_before, user}), std::nullopt) << "the turn said nothing";
  EXPECT_EQ(agent_last_reply(AgentProvider::Claude, {said_before}), "old") << "without a user entry every line counts";
}

}  // namespace
}  // namespace wendro::daemon::agent
