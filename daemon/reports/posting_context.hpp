#pragma once
// What a post learns from the live session that posted it: the session's project, the agent
// run (a Codex thread in SDK mode) and the OS account the run used. The account a poster sends
// itself is never kept: only the posting session's own, read on this node, is stored.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/client_message/sessions.hpp"
#include "protocol/report/report.hpp"
#include "protocol/session/info.hpp"

namespace wendro::daemon::reports {

// A live session as the post reads it.
struct PostingSession {
  SessionMode mode = SessionMode::Pty;
  AgentProvider provider = AgentProvider::Claude;
  std::string working_dir;
  std::optional<std::string> run_as_user;
  std::optional<Uuid> project_id;
  std::optional<std::string> conversation;  // the session's conversation slot
};

struct PostingSessions {
  // The session when it is live on this node.
  std::function<std::optional<PostingSession>(const Uuid& session_id)> find;
  // The daemon's own OS account ("unknown" when it cannot be read).
  std::string own_account = "unknown";
};

// A Codex run in SDK mode with a conversation that is not blank; none otherwise.
std::optional<ReportAgent> codex_report_agent(SessionMode mode, AgentProvider provider, std::string_view working_dir,
                                              const std::optional<std::string>& conversation);

// Fills the post's project and agent from its live session (when it names one that is live
// here), and replaces the agent's account with the session's own, or clears it without one.
void capture_posting_context(client_message::PostReport& post, const PostingSessions& sessions);

}  // namespace wendro::daemon::reports
