// The agent team's rules: teammate names, who may join or be closed, and the team block each
// member's turn starts with.

#include "daemon/agent/teams/teams.hpp"

#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/teams/serving.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

using server::RequestContext;

namespace {

// Waiting wins over working: an agent with both flags set reads as "waiting for its user", so its
// teammates learn that a person is holding it up.
std::string state_word(const db::AgentInfoRow& agent) {
  if (agent.activity.awaiting_input) return "waiting for its user";
  if (agent.activity.is_working) return "working";
  return "idle";
}

}  // namespace

const Log& team_log() {
  static const Log l("wendro_daemon::agent_teams");
  return l;
}

// An agent whose link cannot be read counts as being in no team in all the checks below, just like
// one without a link.
std::optional<AgentTeamLink> team_of(const db::AgentInfoRow& agent) { return record_of<AgentTeamLink>(agent.team_json); }

// Run this before using the database, the blocking pool or the message service, since each of
// these pointers may be null.
Result<void> team_storage(const AgentServices& s) {
  if (!s.db || !s.blocking || !s.messages) return fail("agent storage is unavailable");
  return {};
}

// A connection without a session credential passes for any lead. A credential that carries no chat
// is refused for every lead, as it has nothing to compare.
Result<void> check_credential_lead(const RequestContext& ctx, const Uuid& lead) {
  const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr;
  if (!credential || (credential->chat && *credential->chat == lead)) return {};
  return failf("this connection's credential does not belong to agent {}; an agent acts only for itself", lead.to_string());
}

// The limit counts code points, not bytes: forty times "é" passes although it takes 80 bytes in
// UTF-8.
Result<std::string> validate_teammate_name(std::string_view name) {
  const auto trimmed = text::trim_unicode_space(name);
  if (trimmed.empty()) return fail("a teammate needs a name");
  if (text::count_code_points(trimmed) > kTeammateNameMaxChars)
    return failf("a teammate name has at most {} characters", kTeammateNameMaxChars);
  // The call to next_code_point moves pos on, so the loop has no step of its own. Text that does
  // not decode is refused with the same message as a control character. A line break must not get
  // through, because the team block gives each member one line.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto cp = text::next_code_point(trimmed, pos);
    if (!cp) return fail("a teammate name cannot contain control characters");
    if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) return fail("a teammate name cannot contain control characters");
  }
  return std::string(trimmed);
}

std::string teammate_slug(std::string_view name) {
  std::string out;
  // This goes byte by byte, so both UTF-8 bytes of "é" miss the ASCII test and merge with what
  // follows into one dash: "Zoé B" gives "zo-b". The cast to unsigned char is needed because
  // isalnum is undefined for negative values.
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) out += text::ascii_lower(c);
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("member") : out;
}

// The test for the lead itself comes first, so that an agent naming itself is told so instead of
// being told that it is no member. The first row with the id decides the answer.
Result<void> check_teammate_to_close(const Uuid& lead_id, const Uuid& teammate_id, const std::vector<db::AgentInfoRow>& agents) {
  if (teammate_id == lead_id) return fail("that is this agent; name a teammate to close");
  const auto id = teammate_id.to_string();
  for (const auto& a : agents) {
    if (a.id != id) continue;
    if (auto link = team_of(a); link && link->lead_agent_id == lead_id) return {};
    return failf("agent {} is not a member of this agent's team; a lead closes only its own teammates",
                 agent_name_in_text(a.title, a.id));
  }
  return failf("there is no agent {}", id);
}

// Ids are compared as text, so lead_id must have the form that Uuid::to_string gives. The rows are
// copied and do not depend on the input afterwards.
std::vector<db::AgentInfoRow> team_members_of_lead(const std::vector<db::AgentInfoRow>& agents, std::string_view lead_id) {
  std::vector<db::AgentInfoRow> out;
  for (const auto& agent : agents)
    if (auto link = team_of(agent); link && link->lead_agent_id.to_string() == lead_id) out.push_back(agent);
  return out;
}

Result<void> check_new_teammate(const db::AgentInfoRow& lead, const std::vector<db::AgentInfoRow>& agents,
                                std::string_view name) {
  // A member cannot lead, which keeps teams one level deep.
  if (team_of(lead))
    return failf("agent {} is a team member; only its lead adds teammates", agent_name_in_text(lead.title, lead.id));
  const auto members = team_members_of_lead(agents, lead.id);
  // The lead is not counted: with five members stored, a sixth is refused.
  if (members.size() >= kTeamMaxMembers)
    return failf("the team already has {} members, the most a team may have", kTeamMaxMembers);
  // The name is compared as given apart from case, so pass the result of validate_teammate_name;
  // an untrimmed " Bob" would not match "Bob".
  const auto lowered = text::unicode_lower(name);
  for (const auto& member : members)
    if (auto link = team_of(member); link && text::unicode_lower(link->name) == lowered)
      return failf("the team already has a member named {}", name);
  return {};
}

std::optional<std::string> agent_team_block(const db::AgentInfoRow& agent, const std::vector<db::AgentInfoRow>& agents) {
  const auto own = team_of(agent);
  // An agent without a link is tried as a lead under its own id; if no link names it, it gets no
  // block.
  const std::string lead_id = own ? own->lead_agent_id.to_string() : agent.id;
  const auto members = team_members_of_lead(agents, lead_id);
  if (!own && members.empty()) return std::nullopt;
  // Points into the given rows and stays null when the lead is not among them; the block then
  // shows only the lead's id.
  const db::AgentInfoRow* lead = nullptr;
  for (const auto& a : agents)
    if (a.id == lead_id) lead = &a;
  std::string out = "<wendro-team>\nYou are ";
  out += own ? "member \"" + own->name + "\"" : std::string("the lead");
  out += " of a Wendro agent team. Message a teammate with wendro_send_to_agent (agent = its name or agent id); to get "
         "its answer call wendro_notify_when_idle on it and end your turn. Never poll.";
  // Only the lead is told about closing, because check_teammate_to_close refuses anyone else.
  if (!own) out += "\nWhen a teammate's work is delivered and you will not need it again, close it with wendro_close_teammate.";
  if (lead)
    out += "\n- lead: " + agent_display_label(lead->title, lead->id) + " (agent id " + lead->id + ") - " + state_word(*lead);
  else
    out += "\n- lead: agent id " + lead_id + " - not on this node";
  // The agent that reads the block is listed here too if it is a member.
  for (const auto& member : members) {
    // The link is used without a test because team_members_of_lead returns only agents whose link
    // could be read.
    const auto link = team_of(member);
    out += "\n- " + link->name;
    if (link->role && !link->role->empty()) out += " (" + *link->role + ")";
    out += " (agent id " + member.id + ") - " + state_word(member);
  }
  out += "\n</wendro-team>";
  return out;
}

}  // namespace wendro::daemon::agent
