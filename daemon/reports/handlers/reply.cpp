#include "daemon/reports/handlers/reply.hpp"

#include "daemon/core/logging.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace sm = server_message;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::report_handlers");
  return l;
}

Result<void> check_report_replyable(const Report& report, const LiveTerminal& terminal) {
  if (!report.agent) return fail("this report was not posted from an agent session, so there is no session to reply to");
  const AgentProvider provider = report.agent->provider;
  if (provider != AgentProvider::Claude && provider != AgentProvider::Codex)
    return failf("replying into a live session works for Claude Code and Codex only; this report came from {}",
                 rec::enum_name(provider));
  if (terminal.agent_running && terminal.awaiting_input)
    return fail("the agent in that terminal is waiting for an answer; answer it there first");
  if (!terminal.agent_running)
    return failf("{} no longer runs in the terminal that posted this report, so the reply was not typed into its shell",
                 rec::enum_name(provider));
  return {};
}

// The report read, the session found, the terminal checked; the session to type into.
asio::awaitable<Result<Uuid>> reply_target(const std::shared_ptr<ReportStore>& store, const ReportSessions& sessions,
                                           const Uuid& report_id) {
  auto report = co_await store->get_report(report_id);
  if (!report) co_return std::unexpected(std::move(report.error()));
  if (!report->session_id) co_return fail("this report names no session to reply to");
  const Uuid session = *report->session_id;
  if (!sessions.live) co_return fail("the session that posted this report is no longer running on its node");
  if (auto live = sessions.live(session); !live)
    co_return std::unexpected(std::move(live.error()).context("the session that posted this report is no longer running on its node"));
  if (!sessions.terminal) co_return fail("that session has no terminal");
  auto terminal = co_await sessions.terminal(session);
  if (!terminal) co_return std::unexpected(std::move(terminal.error()));
  if (auto ok = check_report_replyable(*report, *terminal); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return session;
}

}  // namespace

asio::awaitable<sm::ReportReplyResult> reply_to_report_in_session(const std::shared_ptr<ReportStore>& store,
                                                                 const ReportSessions& sessions,
                                                                 const client_message::ReplyToReportInSession& request) {
  sm::ReportReplyResult out{request.report_id, std::nullopt, std::nullopt};
  if (!sessions.reply_live_enabled || !sessions.reply_live_enabled()) {
    out.error = "replying into a live session is turned off (release flag reports.reply_live)";
    co_return out;
  }
  const std::string text(text::trim_unicode_space(request.text));
  if (text.empty()) {
    out.error = "type a reply to send to the session";
    co_return out;
  }
  auto target = co_await reply_target(store, sessions, request.report_id);
  if (!target) {
    out.error = target.error().to_string();
    co_return out;
  }
  const Uuid session = *target;
  if (!sessions.type_and_submit) {
    out.error = "terminal input is unavailable on this node";
    co_return out;
  }
  auto typed = co_await sessions.type_and_submit(session, text);
  if (!typed) {
    out.error = typed.error().to_string();
    co_return out;
  }
  if (sessions.audit) sessions.audit(session, request.report_id);
  log().info("typed a report reply into its live session",
             {kv("report_id", request.report_id.to_string()), kv("session_id", session.to_string())});
  ReportStore::StateChange change;
  change.read = true;
  if (auto marked = co_await store->apply_report_state(request.report_id, std::move(change)); !marked)
    log().warn("could not mark the replied report read",
               {kv("report_id", request.report_id.to_string()), kv("error", marked.error().to_string())});
  out.session_id = session;
  co_return out;
}

}  // namespace wendro::daemon::reports
