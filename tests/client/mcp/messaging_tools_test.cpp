// The pure steps of the agent messaging tools: which agent a reference names, the listing of
// the other agents with their team standing, and the text of an agent's last turns.

#include <gtest/gtest.h>

#include "client/mcp/tools/messaging.hpp"

namespace wendro::client::mcp {
namespace {

const Uuid kSelf = *Uuid::parse("00000000-0000-4000-8000-0000000000a0");
const Uuid kMember = *Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const Uuid kOther = *Uuid::parse("00000000-0000-4000-8000-0000000000b0");
const Uuid kStranger = *Uuid::parse("00000000-0000-4000-8000-0000000000c0");
const Uuid kNode = *Uuid::parse("00000000-0000-4000-8000-0000000000f0");

AgentInfo agent(const Uuid& id, std::string title, std::string dir) {
  AgentInfo a;
  a.id = id;
  a.title = std::move(title);
  a.workspace_dir = std::move(dir);
  return a;
}

// The caller leads a team with one member; another agent of the account has the same title as
// the member's name, and a stranger's team has a member named like ours.
std::vector<AgentInfo> account() {
  AgentInfo self = agent(kSelf, "Lead", "/w/lead");
  AgentInfo member = agent(kMember, "  ", "/w/api/");
  member.team = AgentTeamLink{.lead_agent_id = kSelf, .name = "Backend", .role = "the API"};
  member.is_working = true;
  member.provider = AgentProvider::Codex;
  member.model = "gpt-x";
  member.runtime_node_id = kNode;
  AgentInfo other = agent(kOther, " Docs ", "C:\\work\\docs");
  other.awaiting_input = true;
  AgentInfo stranger = agent(kStranger, "Solo", "plain");
  stranger.team = AgentTeamLink{.lead_agent_id = kOther, .name = "backend"};
  return {self, member, other, stranger};
}

TEST(FindAgentTarget, Table) {
  const auto agents = account();
  struct Case {
    std::string reference;
    std::string expect;
  } cases[] = {
      {" BACKEND ", kMember.to_string()},  // a member of our team by name; the stranger's is not ours
      {"docs", kOther.to_string()},
      {kStranger.to_string(), kStranger.to_string()},
      {"00000000-0000-4000-8000-0000000000ee", "00000000-0000-4000-8000-0000000000ee"},  // not listed: still used
      {kSelf.to_string(), "error: that is this agent; name another agent"},
      {"lead", "error: no agent is named 'lead'; call wendro_list_agents and pass the agent id"},
      {"   ", "error: agent is required: an agent id, an exact title or a team member name"},
  };
  for (const auto& c : cases) {
    auto r = resolve_agent_target(c.reference, kSelf, agents);
    EXPECT_EQ(r ? r->to_string() : "error: " + r.error().to_string(), c.expect) << c.reference;
  }
  auto twins = agents;
  twins[2].title = "solo";
  auto r = resolve_agent_target("Solo", kSelf, twins);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "'Solo' names 2 agents; pass one of these ids instead:\n- " + kOther.to_string() +
                                       " \"solo\"\n- " + kStranger.to_string() + " \"Solo\"");
}

TEST(FormatAgentList, StandingsAndTheTeamOnlyView) {
  const auto agents = account();
  const std::string member = "- " + kMember.to_string() + " \"(untitled)\" | workspace api | node " + kNode.to_string() +
                             " | codex/gpt-x | working | team member \"Backend\", the API in your team";
  const std::string other = "- " + kOther.to_string() + " \"Docs\" | workspace docs | node - | claude | waiting for its user";
  const std::string stranger = "- " + kStranger.to_string() + " \"Solo\" | workspace plain | node - | claude | idle | team member \"backend\"";
  EXPECT_EQ(format_agent_list(agents, kSelf, false), member + "\n" + other + "\n" + stranger);
  EXPECT_EQ(format_agent_list(agents, kSelf, true), member);
  // Seen by the member: its lead is listed as the lead of its team.
  EXPECT_EQ(format_agent_list(agents, kMember, true),
            "- " + kSelf.to_string() + " \"Lead\" | workspace lead | node - | claude | idle | team lead of your team");
  EXPECT_EQ(format_agent_list({agents[0]}, kSelf, false), "There are no other agents.");
  EXPECT_EQ(format_agent_list(agents, kStranger, true).find(kSelf.to_string()), std::string::npos);
  EXPECT_EQ(format_agent_list({agents[0], agents[2]}, kSelf, true), "This agent is in no team, or its team has no other agents.");
}

TEST(FormatAgentTail, SpeakersTimesAndTheEmptyChat) {
  EXPECT_EQ(format_agent_tail({}, "\"Backend\""), "Chat \"Backend\" has no messages yet.");
  const std::vector<AgentTailTurn> turns = {
      {.role = "user", .text = "hi", .at = Timestamp(1740819940, 0), .from_agent_title = std::nullopt},
      {.role = "user", .text = "do it", .at = std::nullopt, .from_agent_title = "Lead"},
      {.role = "assistant", .text = "done", .at = std::nullopt, .from_agent_title = std::nullopt},
  };
  EXPECT_EQ(format_agent_tail(turns, "\"B\""),
            "Last 3 turns of agent \"B\", oldest first:\n"
            "\n### user (2025-03-01 09:05 UTC)\nhi\n"
            "\n### message from agent \"Lead\"\ndo it\n"
            "\n### agent\ndone\n");
}

}  // namespace
}  // namespace wendro::client::mcp
