/*
 * Continues a finished run's conversation in a new agent, starting from the report the run posted.
 * The request is checked in full before anything is created: the message, the report, the run, the
 * account and the agent engine. Then three steps follow, each only after the one before succeeded:
 * create the agent, tie the report to it, and send the user's message. A refusal at any point ends
 * the call with a single error message.
 */
#include "daemon/reports/handlers/continue_agent.hpp"

#include <filesystem>

#include "daemon/reports/attachment_requests.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

std::vector<ServerMessage> refused(const Error& error) {
  std::vector<ServerMessage> out;
  out.push_back(ServerMessage::make(sm::Error{outermost_error_text(error)}));
  return out;
}

// Folds ASCII letters only; other bytes must match exactly. The sizes are compared first because
// `std::equal` with three iterators would otherwise read past the end of a shorter `b`.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// The first reason that applies is the one the user sees, so a report already discussed in an
// agent says so even while its run is live. On success `run_as_user` is set, and
// `continue_report_in_agent` relies on that when it dereferences it.
Result<ReportAgent> check_report_continuable(const Report& report, bool run_live) {
  if (!report.agent) return fail("this report was not posted from an agent session, so there is no session to continue");
  const ReportAgent& agent = *report.agent;
  if (agent.provider != AgentProvider::Claude && agent.provider != AgentProvider::Codex)
    return failf("continuing a run's session works for Claude Code and Codex runs only; this report came from {}",
                 rec::enum_name(agent.provider));
  if (report.agent_id) return fail("this report is already discussed in an agent; open that agent instead");
  if (run_live) return fail("the run that posted this report is still running; continue it after it finishes");
  if (!agent.run_as_user) return fail("the OS account the run used is unknown, so its session cannot be resumed");
  // Ignores case, so "Root" is refused as well.
  if (equal_ignoring_case(*agent.run_as_user, "root"))
    return fail("the run ran as root, and agents cannot run as root, so its session cannot be continued in an agent");
  return agent;
}

asio::awaitable<std::vector<ServerMessage>> continue_report_in_agent(const std::shared_ptr<ReportStore>& store,
                                                                     const ReportAgentStarts* starts,
                                                                     const cm::ContinueReportInAgent& request) {
  // Trimming serves only this test; the message is later sent as it was typed.
  if (text::trim_unicode_space(request.text).empty()) co_return refused(Error("type a message to send to the run's session"));
  auto report = co_await store->get_report(request.report_id);
  if (!report) co_return refused(report.error());
  auto sessions = store->posting_sessions();
  // A report without a session id, or a store without a session lookup, counts as not live.
  const bool run_live = report->session_id && sessions && sessions->find && sessions->find(*report->session_id);
  auto run = check_report_continuable(*report, run_live);
  if (!run) co_return refused(run.error());
  const std::string account = *run->run_as_user;
  // The request can confirm the run's account but not change it. For a run as "dev", " Dev "
  // passes and "ops" is refused; blank text counts as not given. The agent gets the spelling
  // stored with the report.
  if (request.settings.run_as_user) {
    const std::string asked(text::trim_unicode_space(*request.settings.run_as_user));
    if (!asked.empty() && !equal_ignoring_case(asked, account))
      co_return refused(Error(fmt::format("the run ran as {}, so its session can only be continued as {}, not {}", account,
                                          account, asked)));
  }
  // Tested after the report's own checks, so a report that cannot be continued gets its specific
  // reason even without agent storage.
  if (!starts || !starts->create || !starts->send) co_return refused(Error("agent storage is unavailable"));

  cm::CreateAgent create;
  create.title = request.title;
  create.project_id = report->project_id;
  create.provider = run->provider;
  create.model = request.settings.model;
  create.permission_mode = request.settings.permission_mode;
  create.effort = request.settings.effort;
  create.mcp_servers = request.settings.mcp_servers;
  create.run_as_user = account;
  // The run's conversation and folder are on this node: the agent must run here, whatever the
  // request's settings pinned (none without a cluster, where a pin is refused).
  create.pinned_node_id = starts->this_node;
  create.resume_conversation = run->conversation_id;
  if (run->working_dir) {
    // The `error_code` form returns false instead of throwing when the path cannot be examined. If
    // the folder is gone, the agent is created without it.
    std::error_code ec;
    if (std::filesystem::is_directory(*run->working_dir, ec))
      create.attachments.push_back(AgentAttachmentInput{starts->this_node, std::nullopt, *run->working_dir, AgentAttachmentKind::Dir});
  }
  auto created = co_await starts->create(std::move(create));
  if (!created) co_return refused(created.error());
  const Uuid agent_id = created->id;
  // Tied to the agent before the message is sent: once `agent_id` is stored,
  // `check_report_continuable` refuses to continue the report a second time.
  ReportStore::StateChange change;
  change.read = true;
  change.agent_id = agent_id;
  if (auto marked = co_await store->apply_report_state(request.report_id, std::move(change)); !marked)
    co_return refused(marked.error());
  if (auto sent = co_await starts->send(agent_id, request.text); !sent) co_return refused(sent.error());
  std::vector<ServerMessage> out;
  // This is the agent as its creation returned it, so it does not reflect the turn just sent.
  out.push_back(ServerMessage::make(sm::AgentCreated{*created}));
  co_return out;
}

}  // namespace wendro::daemon::reports
