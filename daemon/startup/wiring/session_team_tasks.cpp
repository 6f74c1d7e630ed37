// The parts of session teams that run on the sessions: the task that records a led team's
// leader replies, the team skill files each member's session writes, and the members a restart
// ended, started again. Apart from daemon/startup/wiring/session_team.cpp, whose record of plain callbacks
// does not compile their coroutines.

#include "daemon/startup/wiring/session_team.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/strand.hpp>

#include "daemon/core/layout.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session/record.hpp"
#include "daemon/session_process/team_leader_replies.hpp"
#include "daemon/session_team/members/revival.hpp"
#include "daemon/session_team/members/skill.hpp"
#include "daemon/session_team/members/tool_server.hpp"

namespace wendro::daemon {

namespace {

// The per-project folder of this install: ".wendro", or ".zaph" while the node still runs in
// the former layout. Asked afresh at each use, since a layout migration may finish meanwhile.
std::string project_folder_name() {
  auto paths = migration::resolve_layout(std::nullopt);
  return !paths || &migration::active_layout(*paths) == &paths->current ? ".wendro" : ".zaph";
}

}  // namespace

std::function<void(const Uuid& leader, const Uuid& team)> team_leader_reply_watcher(const ServerState& state) {
  return [sessions = state.sessions, db = state.db, loop = state.session_loop](const Uuid& leader, const Uuid& team) {
    auto session = sessions->find_session(leader);
    if (!session) return;
    auto output = std::make_shared<Broadcast<session::OutputChunk>::Receiver>(session->output().output.subscribe());
    spawn_logged(boost::asio::make_strand(loop), "team leader replies",
                 [sessions, db, leader, team, output]() -> boost::asio::awaitable<void> {
      co_await session_process::watch_team_leader_replies(*sessions, leader, team, output, db);
    });
  };
}

void set_team_skill_writer(SessionManager& sessions) {
  sessions.neighbours().team_skill_writer = [](const std::string& working_dir, const session::TeamMembership& team,
                                               const Uuid& session_id, const std::map<std::string, std::string>& env) {
    const session_team::TeamSkillPlace place{.folder = project_folder_name(), .cli = session_team::locate_cli_executable()};
    return session_team::materialise_team_skill(working_dir, team, session_id, env, place);
  };
}

boost::asio::awaitable<void> revive_team_members(const std::shared_ptr<const session_team::SessionTeamServices>& services,
                                                 const std::vector<db::SessionRow>& ghosts,
                                                 const std::map<std::string, std::string>& conversation_ids) {
  std::vector<SessionInfo> previous;
  for (const auto& row : ghosts)
    if (auto info = session::session_info_from_row(row)) previous.push_back(std::move(*info));
  co_await session_team::revive_team_members(*services, previous, conversation_ids);
}

}  // namespace wendro::daemon
