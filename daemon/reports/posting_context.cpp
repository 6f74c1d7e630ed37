#include "daemon/reports/posting_context.hpp"

#include "util/text/unicode.hpp"

namespace wendro::daemon::reports {

std::optional<ReportAgent> codex_report_agent(SessionMode mode, AgentProvider provider, std::string_view working_dir,
                                              const std::optional<std::string>& conversation) {
  if (mode != SessionMode::Sdk || provider != AgentProvider::Codex || !conversation ||
      text::trim_unicode_space(*conversation).empty())
    return std::nullopt;
  ReportAgent agent;
  agent.provider = AgentProvider::Codex;
  agent.conversation_id = *conversation;
  if (!working_dir.empty()) agent.working_dir = std::string(working_dir);
  return agent;
}

void capture_posting_context(client_message::PostReport& post, const PostingSessions& sessions) {
  std::optional<PostingSession> session;
  if (post.session_id && sessions.find) session = sessions.find(*post.session_id);
  std::optional<std::string> os_account;
  std::optional<ReportAgent> derived;
  if (session) {
    os_account = session->run_as_user ? *session->run_as_user : sessions.own_account;
    derived = codex_report_agent(session->mode, session->provider, session->working_dir, session->conversation);
    if (!post.project_id) post.project_id = session->project_id;
  }
  if (!post.agent) post.agent = derived;
  if (post.agent) post.agent->run_as_user = os_account;
}

}  // namespace wendro::daemon::reports
