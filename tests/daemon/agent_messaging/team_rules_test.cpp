// The rules of agent-led teams: member names and their slugs, who may add a teammate, the
// worktree's place and branch, and the team block each member reads at the start of a turn.

#include <gtest/gtest.h>

#include "daemon/agent/teams/teams.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

// Builds small teams as rows in memory and checks the team rules against them, mostly by the exact
// text of a refusal or block. agent() makes a row with a random id, and member_of() makes the link
// to a lead that is stored as JSON in team_json; a row without a link is a lead or stands alone.
// The lead has to be made first, because its id goes into the links. Most rules also take the list
// of rows they judge by, so a test changes the team by adding rows or leaving them out.
db::AgentInfoRow agent(std::string title, std::optional<AgentTeamLink> team = std::nullopt) {
  db::AgentInfoRow r;
  r.id = Uuid::v4().to_string();
  r.title = std::move(title);
  if (team) r.team_json = rec::to_json(*team);
  return r;
}

// The lead's id must be a valid UUID, which a row from agent() has, since the parsed value is used
// without a check. Without a role the roster line shows the name alone.
AgentTeamLink member_of(const db::AgentInfoRow& lead, std::string name, std::optional<std::string> role = std::nullopt) {
  return {.lead_agent_id = *Uuid::parse(lead.id), .name = std::move(name), .role = std::move(role)};
}

TEST(AgentMessagingTeams, MemberNamesAreCheckedInCharacters) {
  struct Case {
    std::string name;
    std::string outcome;  // the trimmed name, or the refusal
  };
  const std::vector<Case> cases = {
      {"  Builder Bot ", "Builder Bot"},
      {" \t ", "a teammate needs a name"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), "a teammate name has at most 40 characters"},
      {[] {
         std::string s;
         // Each é is two bytes, so this name has 80 bytes but 40 characters. It passes because the
         // limit counts characters.
         for (int i = 0; i < 40; ++i) s += "\xc3\xa9";
         return s;
       }(),
       ""},
      {"bad\x01name", "a teammate name cannot contain control characters"},
      {"bad\xc2\x85name", "a teammate name cannot contain control characters"},
  };
  for (const auto& c : cases) {
    auto r = validate_teammate_name(c.name);
    const std::string got = r ? *r : r.error().to_string();
    // An empty outcome stands for a name that must come back unchanged, which spares writing the
    // 40 é's twice.
    EXPECT_EQ(got, c.outcome.empty() ? c.name : c.outcome) << c.name;
  }
}

TEST(AgentMessagingTeams, SlugsKeepAsciiLettersAndDigits) {
  EXPECT_EQ(teammate_slug("Builder Bot"), "builder-bot");
  // A run of other characters becomes a single hyphen, and none stays at either end: "--QA__2 !!"
  // loses its outer marks and "__" turns into one hyphen.
  EXPECT_EQ(teammate_slug("  --QA__2 !! "), "qa-2");
  // Accented letters are not transliterated but treated like any other separator, so just the "t"
  // is left. When nothing is left, as in the next case, the slug is "member".
  EXPECT_EQ(teammate_slug("été"), "t");
  EXPECT_EQ(teammate_slug("日本"), "member");
}

TEST(AgentMessagingTeams, ALeadHasAtMostFiveDistinctlyNamedTeammates) {
  auto lead = agent("Lead");
  std::vector<db::AgentInfoRow> all{lead};
  all.push_back(agent("tests", member_of(lead, "tests")));
  // Names are compared without regard to case, and the refusal repeats the spelling that was asked
  // for.
  EXPECT_EQ(check_new_teammate(lead, all, "Tests").error().to_string(), "the team already has a member named Tests");
  EXPECT_TRUE(check_new_teammate(lead, all, "docs"));
  // The check for "docs" added nobody, so four more rows bring the team to five members. The lead
  // is in the list too but does not count.
  for (int i = 0; i < 4; ++i) all.push_back(agent("m", member_of(lead, "m" + std::to_string(i))));
  EXPECT_EQ(check_new_teammate(lead, all, "sixth").error().to_string(),
            "the team already has 5 members, the most a team may have");
  // all[1] is the member "tests", so this tries to build a team below a teammate.
  EXPECT_EQ(check_new_teammate(all[1], all, "sub").error().to_string(),
            "agent \"tests\" is a team member; only its lead adds teammates");
  auto other = agent("Other");
  EXPECT_TRUE(check_new_teammate(other, all, "tests")) << "another lead's members do not count";
}

TEST(AgentMessagingTeams, ALeadClosesOnlyItsOwnTeammates) {
  auto lead = agent("Lead");
  auto other = agent("Other");
  auto mine = agent("mine", member_of(lead, "mine"));
  auto theirs = agent("", member_of(other, "theirs"));
  const std::vector<db::AgentInfoRow> all{lead, other, mine, theirs};
  const auto id = [](const db::AgentInfoRow& a) { return *Uuid::parse(a.id); };
  EXPECT_TRUE(check_teammate_to_close(id(lead), id(mine), all));
  // The list is empty here, so the agent's own id must be refused before any lookup; otherwise the
  // answer would be that there is no such agent.
  EXPECT_EQ(check_teammate_to_close(id(lead), id(lead), {}).error().to_string(), "that is this agent; name a teammate to close");
  EXPECT_EQ(check_teammate_to_close(id(lead), id(theirs), all).error().to_string(),
            "agent " + theirs.id + " is not a member of this agent's team; a lead closes only its own teammates");
  // An agent that is in the list but belongs to no team is refused with the same words as another
  // lead's teammate.
  EXPECT_EQ(check_teammate_to_close(id(lead), id(other), all).error().to_string(),
            "agent \"Other\" is not a member of this agent's team; a lead closes only its own teammates");
  const auto unknown = Uuid::v4();
  EXPECT_EQ(check_teammate_to_close(id(lead), unknown, all).error().to_string(), "there is no agent " + unknown.to_string());
}

TEST(AgentMessagingTeams, AWorktreeLiesBelowTheLeadsFolderOnATeamBranch) {
  // Path and branch both carry the first eight characters of the lead's id, 5f0c2a1e, and the
  // slug. The path comes back relative, without the lead's folder in front.
  const auto place = teammate_worktree_place("/nowhere/lead", "5f0c2a1e-0000-4000-8000-000000000000", "builder-bot");
  EXPECT_EQ(place.path, std::filesystem::path(".wendro/worktrees/team-5f0c2a1e-builder-bot"));
  EXPECT_EQ(place.branch, "team/5f0c2a1e/builder-bot");
}

TEST(AgentMessagingTeams, TheTeamBlockNamesTheLeadAndEveryMemberWithItsState) {
  auto lead = agent(" Lead ");
  auto api = agent("api", member_of(lead, "api"));
  auto qa = agent("qa", member_of(lead, "qa", "tests"));
  qa.activity.is_working = true;
  // With both flags set, waiting for the user wins over working in the roster.
  qa.activity.awaiting_input = true;
  api.activity.is_working = true;
  const std::vector<db::AgentInfoRow> all{lead, api, qa, agent("loner")};
  const std::string intro = " of a Wendro agent team. Message a teammate with wendro_send_to_agent (agent = its name or "
                            "agent id); to get its answer call wendro_notify_when_idle on it and end your turn. Never poll.";
  // The lead comes first with its title trimmed, then the members in list order. The row "loner"
  // has no link and must not appear.
  const std::string roster = "- lead: \"Lead\" (agent id " + lead.id + ") - idle\n- api (agent id " + api.id +
                             ") - working\n- qa (tests) (agent id " + qa.id + ") - waiting for its user\n</wendro-team>";
  // The sentence about closing teammates goes to the lead alone; the member's block below has the
  // same intro and roster without it.
  EXPECT_EQ(agent_team_block(lead, all), "<wendro-team>\nYou are the lead" + intro +
                                             "\nWhen a teammate's work is delivered and you will not need it again, close "
                                             "it with wendro_close_teammate.\n" + roster);
  EXPECT_EQ(agent_team_block(api, all), "<wendro-team>\nYou are member \"api\"" + intro + "\n" + roster);
  EXPECT_EQ(agent_team_block(all[3], all), std::nullopt);
  // A lead this node does not hold.
  const std::vector<db::AgentInfoRow> without_lead{api};
  // With the lead's row absent, its id is still known from the member's link, but its title and
  // state are not, so the line says where it stands instead.
  EXPECT_EQ(agent_team_block(api, without_lead),
            "<wendro-team>\nYou are member \"api\"" + intro + "\n- lead: agent id " + lead.id +
                " - not on this node\n- api (agent id " + api.id + ") - working\n</wendro-team>");
}

}  // namespace
}  // namespace wendro::daemon::agent
