/*
 * Answers what this node knows of one session, each function looking it up by id in the session
 * manager. The roster's view is built from a single read of the session state: its info, its token
 * counts when present, and a state chosen from the recorded exit and the agent process. The other
 * two return just the working folder or the listing entry. They differ on an unknown id: a default
 * status, an empty optional, or the manager's own error.
 */
#include "daemon/session_team/members/status.hpp"

#include "daemon/session/agent_program/sdk/process.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session_team {

namespace {

// A member works while its agent process runs a turn: a claude program that answered its
// prompt waits for the next one, idle; the other programs end with their turn.
bool agent_running(const std::shared_ptr<session::AgentBackend>& backend) {
  // With no backend and no recorded exit the member reads as idle.
  if (!backend) return false;
  if (auto process = std::dynamic_pointer_cast<session::SdkProcess>(backend)) {
    if (process->exited()) return false;
    // A live Codex process counts as running at once, while a live Claude one between two prompts
    // gives false and so reads as idle.
    return process->provider() != AgentProvider::Claude || process->in_turn();
  }
  // A backend that is no SDK process offers no turn to ask about here, so being present is enough.
  return true;
}

HeadlessAgentKind kind_of(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Codex: return HeadlessAgentKind::Codex;
    case AgentProvider::OpenCode: return HeadlessAgentKind::OpenCode;
    case AgentProvider::OpenRouter: return HeadlessAgentKind::OpenRouter;
    // Claude leaves the switch for the final return, so a value outside the enumerators also ends
    // as Claude instead of running off the function.
    case AgentProvider::Claude: break;
  }
  return HeadlessAgentKind::Claude;
}

}  // namespace

MemberLiveStatus member_live_status(const SessionManager& sessions, const Uuid& session_id) {
  auto found = sessions.find_session(session_id);
  if (!found) return {};
  return found->with_state([](const session::SessionState& st) {
    MemberLiveStatus status{.name = st.info.name,
                            .provider = st.info.provider,
                            .working_dir = st.info.working_dir,
                            .last_activity = st.info.last_active};
    // Without usage the counters stay empty, which keeps "nothing reported" apart from a report of
    // zero tokens.
    if (st.usage) {
      const auto counts = st.usage->counts();
      status.counters = UsageCounters{.context_tokens = counts.context_tokens,
                                      .total_input_tokens = counts.total_input_tokens,
                                      .total_output_tokens = counts.total_output_tokens,
                                      .turns = counts.turns,
                                      .context_window = counts.context_window,
                                      .kind = kind_of(st.info.provider)};
    }
    // The exit is tested first: a session may still hold its backend after it ended, and must then
    // read as exited, not working.
    if (st.exited_at) status.state = MemberState::Exited;
    else if (agent_running(st.backend)) status.state = MemberState::Working;
    else status.state = MemberState::Idle;
    return status;
  });
}

std::optional<std::string> session_working_dir(const SessionManager& sessions, const Uuid& session_id) {
  auto found = sessions.find_session(session_id);
  if (!found) return std::nullopt;
  return found->with_state([](const session::SessionState& st) { return st.info.working_dir; });
}

Result<SessionInfo> held_session_info(const SessionManager& sessions, const Uuid& session_id) {
  auto found = sessions.get_session(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  return (*found)->info();
}

}  // namespace wendro::daemon::session_team
