// The read-only team requests: the list, one team, and the live roster of its members.

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/status.hpp"
#include "daemon/session_team/requests/requests.hpp"

namespace wendro::daemon::session_team {

// One TeamList message goes out whatever the count, so having no teams gives an empty list and not
// an error. The ids that key the map are dropped, and the teams keep the map's order.
Replies handle_list_teams(const SessionTeamServices& s) {
  std::vector<Team> teams;
  for (auto& [id, team] : all_teams(s)) teams.push_back(std::move(team));
  return Replies{ServerMessage::make(server_message::TeamList{std::move(teams)})};
}

// Answers with the same TeamList message as the full list, holding one team, so a client can
// handle both replies alike. An unknown id gives an error reply.
Replies handle_get_team(const SessionTeamServices& s, const Uuid& team_id) {
  auto team = find_team(s, team_id);
  if (!team) return Replies{server::error_reply(team_not_found(team_id))};
  return Replies{ServerMessage::make(server_message::TeamList{{std::move(*team)}})};
}

// Joins two sources: the stored team record, and the live status asked of each member's session.
// The leader's row, if there is one, comes first; workers follow in the order of
// worker_session_ids.
Replies handle_get_team_roster(const SessionTeamServices& s, const Uuid& team_id) {
  auto found = find_team(s, team_id);
  if (!found) return Replies{server::error_reply(team_not_found(team_id))};
  const Team& team = *found;
  server_message::TeamRoster roster{.team_id = team_id, .queued_assignments = team.queued_assignments};
  // A headless team, or one whose leader id is nil, has no session to ask about, so its roster
  // holds workers alone.
  if (!team.headless && !team.leader_session_id.is_nil()) {
    auto snap = member_live_status(*s.sessions, team.leader_session_id);
    roster.members.push_back(TeamMember{.session_id = team.leader_session_id,
                                        .is_leader = true,
                                        .name = snap.name,
                                        .role = "leader",
                                        .agent = team.leader_agent,
                                        .model = agent_model(team.leader_agent),
                                        .state = snap.state,
                                        .working_dir = snap.working_dir,
                                        .started_at = team.created_at,
                                        .last_activity = snap.last_activity,
                                        .permission_mode = team.permission_mode,
                                        .usage = context_usage(snap.counters, agent_model(team.leader_agent))});
  }
  for (const auto& id : team.worker_session_ids) {
    const auto key = id.to_string();
    auto snap = member_live_status(*s.sessions, id);
    // A worker without a recorded agent is shown as Claude with default settings, and its model
    // and usage are then worked out from that.
    auto agent = team.worker_agents.contains(key) ? team.worker_agents.at(key) : TeamAgent{TeamAgent::Claude{}};
    const auto meta = team.worker_meta.find(key);
    const bool has_meta = meta != team.worker_meta.end();
    // The stored meta wins over the live status for name and working directory. Without meta,
    // branch and start time stay empty and the permission mode is the team's.
    TeamMember member{.session_id = id,
                      .name = has_meta && meta->second.name ? meta->second.name : snap.name,
                      .agent = agent,
                      .model = agent_model(agent),
                      .state = snap.state,
                      .branch = has_meta ? meta->second.branch : std::nullopt,
                      .working_dir = has_meta && meta->second.working_dir ? meta->second.working_dir : snap.working_dir,
                      .started_at = has_meta ? std::optional(meta->second.started_at) : std::nullopt,
                      .last_activity = snap.last_activity,
                      .permission_mode = has_meta ? meta->second.permission_mode : team.permission_mode,
                      .usage = context_usage(snap.counters, agent_model(agent))};
    // Role and result are set when the record has them; a worker that has not reported keeps an
    // empty result.
    if (auto role = team.worker_roles.find(key); role != team.worker_roles.end()) member.role = role->second;
    if (auto result = team.worker_results.find(key); result != team.worker_results.end()) member.result = result->second;
    roster.members.push_back(std::move(member));
  }
  return Replies{ServerMessage::make(std::move(roster))};
}

}  // namespace wendro::daemon::session_team
