#pragma once
// A reply to a report typed into the live terminal of the session that posted it, while the
// agent program that posted it still runs there and waits for nothing. Served only while the
// release flag "reports.reply_live" is on, for administrators (the request's kind is theirs),
// and each reply typed is written to the audit log with its session.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/store.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/reports.hpp"

namespace wendro::daemon::reports {

struct LiveTerminal {
  bool awaiting_input = false;
  bool agent_running = false;
};

// What the reply needs of this node's sessions, filled in by the start-up.
struct ReportSessions {
  std::function<bool()> reply_live_enabled;
  // Nothing when the session is live here, else why not.
  std::function<Result<void>(const Uuid& session_id)> live;
  // Whether its agent program runs and waits for an answer; the failure of a session that has
  // no terminal or whose terminal has exited.
  std::function<boost::asio::awaitable<Result<LiveTerminal>>(Uuid session_id)> terminal;
  // Types the text as terminal input, then a carriage return 200 ms later.
  std::function<boost::asio::awaitable<Result<void>>(Uuid session_id, std::string text)> type_and_submit;
  std::function<void(const Uuid& session_id, const Uuid& report_id)> audit;
};

// Refusals in order: the flag, a blank text, the report, its session, the terminal, the
// report's agent and provider, an agent that waits or is gone. The report is marked read after
// a typed reply.
boost::asio::awaitable<server_message::ReportReplyResult> reply_to_report_in_session(
    const std::shared_ptr<ReportStore>& store, const ReportSessions& sessions,
    const client_message::ReplyToReportInSession& request);

}  // namespace wendro::daemon::reports
