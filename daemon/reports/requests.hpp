#pragma once
// The report requests a node serves on its own reports: post, update, attach, list, read an
// attachment's chunk, set state, mark read, list tags, delete. Every failure becomes a reply;
// changes go out on the store's channel (`report_change_message` turns them into messages).

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/store.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::reports {

inline constexpr std::uint32_t kMaxChunkBytes = 1048576;
inline constexpr std::int64_t kPruneAgeMs = 90LL * 24 * 3600 * 1000;
inline constexpr std::uint32_t kKeptReportsPerTask = 100;

using Replies = std::vector<ServerMessage>;

// Who sends a report request. A session credential acts as its session's account: it posts as
// that account, lists only that account's reports and changes only those, on this node only.
struct ReportCaller {
  std::optional<std::string> account;  // a session credential's account; none: admin, or a peer
};
ReportCaller report_caller(const IdentityHandle& identity);
// A session credential's listing names its account, also where it is carried to other nodes.
void hold_listing_to_caller(ClientMessage& request, const ReportCaller& caller);

// [`error` {message}] with the failure's outermost text.
Replies report_error_reply(const Error& error);
// [`report_posted` {report}] or the error reply.
Replies posted_report_reply(const Result<Report>& result);
ServerMessage report_change_message(ReportChange change);

// Stores a new report (the source is `agent` for clients, `system` for the task failures) as
// the work of `account` (none: the daemon's own), publishes it and prunes.
boost::asio::awaitable<Result<Report>> post_report(const std::shared_ptr<ReportStore>& store,
                                                   client_message::PostReport request, ReportSource source,
                                                   std::optional<std::string> account = std::nullopt);

// Unpinned reports older than 90 days, and beyond each task's 100 newest, go with their folders.
boost::asio::awaitable<void> prune_reports(const std::shared_ptr<ReportStore>& store);

// Never fails; a kind that is not a report request is answered "not a report request".
boost::asio::awaitable<Replies> handle_report_request(std::shared_ptr<ReportStore> store, ClientMessage request,
                                                      ReportCaller caller = {});
// A session credential's refusal of a report of another account: "{kind} is refused: report
// {id} is not this account's; a session credential changes only its own account's reports".
std::string other_accounts_report_refusal(const ClientMessage& request, const Uuid& report_id);

void add_report_handlers(server::HandlerTable& table, std::shared_ptr<ReportStore> store);

}  // namespace wendro::daemon::reports
