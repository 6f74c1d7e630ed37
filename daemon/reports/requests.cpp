/*
 * Answers report requests from clients. `handle_report_request` applies the caller's account, then
 * tries the request against one message type after another and hands it to the matching step. The
 * update, mark-read and delete steps hold the store's update lock until their change is out on the
 * change channel, and the latter two answer success with no reply. Failures in these steps become
 * an error message to the client, not a failed result.
 */
#include "daemon/reports/requests.hpp"

#include "daemon/reports/attachment_requests.hpp"

#include <fstream>

#include "daemon/db/general/reports.hpp"
#include "daemon/reports/handlers/continue_agent.hpp"
#include "daemon/reports/handlers/reply.hpp"
#include "daemon/reports/limits.hpp"
#include "daemon/reports/posting_context.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/reports.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

Replies one_reply(ServerMessage message) {
  Replies out;
  out.push_back(std::move(message));
  return out;
}

// The front of the chain is the outermost context: a failure wrapped as "invalid report
// attachments" yields that text and not the cause beneath it. An empty chain gives empty text.
std::string outermost_error_text(const Error& error) {
  auto chain = error.chain();
  return chain.empty() ? std::string() : chain.front();
}

namespace {

Replies error_text(std::string message) { return one_reply(ServerMessage::make(sm::Error{std::move(message)})); }

// Edits a loaded copy and saves it only after the given fields have passed their checks, so a bad
// title after good tags leaves the stored report untouched. An omitted field keeps its stored
// value.
asio::awaitable<Result<Report>> update_report(const std::shared_ptr<ReportStore>& store, cm::UpdateReport request) {
  // Taken before the read and kept until the coroutine ends; with a later lock, two updates could
  // load the same report and the second save would undo the first.
  auto held = co_await store->update_lock().acquire();
  auto report = co_await store->get_report(request.report_id);
  if (!report) co_return report;
  if (request.tags) {
    auto tags = check_report_tags(*request.tags);
    if (!tags) co_return std::unexpected(std::move(tags.error()));
    report->tags = std::move(*tags);
  }
  if (request.title) {
    auto title = normalize_report_title(*request.title);
    if (!title) co_return std::unexpected(std::move(title.error()));
    report->title = std::move(*title);
  }
  if (request.body) {
    if (auto ok = check_report_body(*request.body); !ok) co_return std::unexpected(std::move(ok.error()));
    report->body = std::move(*request.body);
  }
  if (request.level) report->level = *request.level;
  report->updated_at = Timestamp::now();
  auto saved = co_await store->save_report(std::move(*report));
  // Published while the lock is still held, so changes made under it go out in the order they were
  // saved.
  if (saved) store->publish_report(*saved);
  co_return saved;
}

asio::awaitable<Replies> mark_reports_read(const std::shared_ptr<ReportStore>& store, cm::MarkReportsRead request) {
  const auto node = store->local_node_id();
  // `row_filter` drops the node id, so a filter naming another node has to stop here, or it would
  // mark this node's reports. While the local id is unset, any named node counts as another.
  if (request.filter.node_id && (!node || *node != *request.filter.node_id)) co_return Replies{};
  auto held = co_await store->update_lock().acquire();
  db::ReportFilter filter = row_filter(request.filter, store->daemon_account());
  auto mark = [filter](db::Database& d) { return db::set_reports_read(d, filter); };
  auto ids = co_await store->run_db(std::move(mark));
  if (!ids) co_return report_error_reply(ids.error());
  // Carries just ids, not reports. Ids that do not parse are skipped, and with none left nothing
  // is published.
  ReportChange::Read change{node, {}};
  for (const auto& id : *ids)
    if (auto u = Uuid::parse(id)) change.report_ids.push_back(*u);
  if (!change.report_ids.empty()) store->publish(ReportChange{std::move(change)});
  co_return Replies{};
}

// The row goes first: if the database call fails, the attachment folder is still there for the
// report that remains. A folder that cannot be removed does not stop the deletion from being
// published.
asio::awaitable<Replies> delete_report(const std::shared_ptr<ReportStore>& store, const Uuid& id) {
  auto held = co_await store->update_lock().acquire();
  std::string key = id.to_string();
  auto remove = [key](db::Database& d) { return db::delete_report(d, key); };
  auto deleted = co_await store->run_db(std::move(remove));
  if (!deleted) co_return report_error_reply(deleted.error());
  if (!*deleted) co_return error_text(fmt::format("report {} not found", key));
  co_await store->remove_report_attachments(id);
  store->publish(ReportChange{ReportChange::Deleted{id}});
  co_return Replies{};
}

// The report a session credential names, when it is another account's: the refusal. A report
// this node does not have is left to the handler, which answers that; a report's account never
// changes, so the check holds for the change that follows.
asio::awaitable<std::optional<Replies>> other_account_refusal(const ReportStore& store, const ClientMessage& request,
                                                              const Uuid& report_id, std::string_view account) {
  auto report = co_await store.get_report(report_id);
  if (!report || report_is_accounts(*report, account, store.daemon_account())) co_return std::nullopt;
  co_return error_text(other_accounts_report_refusal(request, report_id));
}

}  // namespace

// No identity, or one without a session credential, gives a caller with no account, and
// `handle_report_request` then skips its account checks.
ReportCaller report_caller(const IdentityHandle& identity) {
  const auto* credential = identity ? identity->session_credential() : nullptr;
  if (!credential) return {};
  return ReportCaller{credential->os_user};
}

void hold_listing_to_caller(ClientMessage& request, const ReportCaller& caller) {
  if (!caller.account) return;
  // Overwrites whatever account the client asked for; the other filter fields stay as sent.
  if (auto* p = request.payload.get<cm::ListReports>()) p->filter.account = caller.account;
}

std::string other_accounts_report_refusal(const ClientMessage& request, const Uuid& report_id) {
  return fmt::format("{} is refused: report {} is not this account's; a session credential changes only its own "
                     "account's reports",
                     request.name(), report_id.to_string());
}

Replies report_error_reply(const Error& error) { return error_text(outermost_error_text(error)); }

Replies posted_report_reply(const Result<Report>& result) {
  if (!result) return report_error_reply(result.error());
  return one_reply(ServerMessage::make(sm::ReportPosted{*result}));
}

// Takes the change by value so that the visitor can move its contents out. The last branch takes
// whatever is neither an upsert nor a delete, so a new kind of change needs its own branch before
// it.
ServerMessage report_change_message(ReportChange change) {
  return std::visit(
      [](auto&& c) -> ServerMessage {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ReportChange::Upserted>)
          return ServerMessage::make(sm::ReportUpserted{std::move(c.report)});
        else if constexpr (std::is_same_v<C, ReportChange::Deleted>)
          return ServerMessage::make(sm::ReportDeleted{c.report_id});
        else
          return ServerMessage::make(sm::ReportsRead{c.node_id, std::move(c.report_ids)});
      },
      std::move(change.v));
}

asio::awaitable<Replies> handle_report_request(std::shared_ptr<ReportStore> store, ClientMessage request,
                                               ReportCaller caller) {
  // Handled before the account checks, which concern listings and existing reports; here the
  // caller's account goes along as the account of the new report.
  if (auto* p = request.get<cm::PostReport>()) {
    cm::PostReport post = *p;
    auto sessions = store->posting_sessions();
    capture_posting_context(post, sessions ? *sessions : PostingSessions{});
    auto posted = co_await post_report(store, std::move(post), ReportSource::Agent, caller.account);
    co_return posted_report_reply(posted);
  }
  if (caller.account) {
    hold_listing_to_caller(request, caller);
    // Set for an update or an added attachment. The check has to come before the branches below,
    // which move the payload out of the request.
    std::optional<Uuid> named;
    if (const auto* p = request.get<cm::UpdateReport>()) named = p->report_id;
    if (const auto* p = request.get<cm::AddReportAttachment>()) named = p->report_id;
    if (named)
      if (auto refusal = co_await other_account_refusal(*store, request, *named, *caller.account))
        co_return std::move(*refusal);
  }
  if (auto* p = request.get<cm::UpdateReport>()) {
    auto updated = co_await update_report(store, std::move(*p));
    co_return posted_report_reply(updated);
  }
  if (auto* p = request.get<cm::AddReportAttachment>()) {
    auto attached = co_await add_report_attachment(store, std::move(*p));
    co_return posted_report_reply(attached);
  }
  if (auto* p = request.get<cm::ListReports>()) {
    // The filter is passed by reference across a suspension; it stays valid because `request` is a
    // by-value parameter and lives in this coroutine's frame.
    auto listing = co_await store->query_reports(p->filter, p->before, p->limit);
    if (!listing) co_return report_error_reply(listing.error());
    co_return one_reply(ServerMessage::make(sm::ReportList{std::move(listing->reports), listing->unread_count}));
  }
  if (auto* p = request.get<cm::ReadReportAttachmentChunk>()) co_return co_await read_attachment_chunk(store, std::move(*p));
  if (auto* p = request.get<cm::SetReportState>()) {
    ReportStore::StateChange change{p->read, p->pinned, p->archived, std::move(p->tags), p->agent_id};
    auto applied = co_await store->apply_report_state(p->report_id, std::move(change));
    if (!applied) co_return report_error_reply(applied.error());
    co_return Replies{};
  }
  if (auto* p = request.get<cm::MarkReportsRead>()) co_return co_await mark_reports_read(store, std::move(*p));
  if (request.kind == ClientMessageKind::ListReportTags) {
    auto tags = co_await store->distinct_report_tags();
    if (!tags) co_return report_error_reply(tags.error());
    co_return one_reply(ServerMessage::make(sm::ReportTags{std::move(*tags)}));
  }
  if (auto* p = request.get<cm::DeleteReport>()) co_return co_await delete_report(store, p->report_id);
  if (auto* p = request.get<cm::ContinueReportInAgent>()) {
    // The shared pointer stays in this frame during the await, so the raw pointer stays valid even
    // if the store is given another object meanwhile. It is null when no starts were set.
    auto starts = store->agent_starts();
    co_return co_await continue_report_in_agent(store, starts.get(), *p);
  }
  if (auto* p = request.get<cm::ReplyToReportInSession>()) {
    auto sessions = store->session_replies();
    // Stands in when no sessions are wired in; declared in this block so that the reference `to`
    // stays valid through the await.
    const ReportSessions none;
    const ReportSessions& to = sessions ? *sessions : none;
    auto result = co_await reply_to_report_in_session(store, to, *p);
    co_return one_reply(ServerMessage::make(std::move(result)));
  }
  co_return error_text("not a report request");
}

// Registers one handler for each kind that `handle_report_request` knows; a kind added there must
// be listed here as well, or this table will not route it there.
void add_report_handlers(server::HandlerTable& table, std::shared_ptr<ReportStore> store) {
  for (auto kind : {ClientMessageKind::PostReport, ClientMessageKind::UpdateReport, ClientMessageKind::AddReportAttachment,
                    ClientMessageKind::ListReports, ClientMessageKind::ReadReportAttachmentChunk,
                    ClientMessageKind::SetReportState, ClientMessageKind::MarkReportsRead,
                    ClientMessageKind::ListReportTags, ClientMessageKind::DeleteReport,
                    ClientMessageKind::ReplyToReportInSession, ClientMessageKind::ContinueReportInAgent})
    table.add(kind, [store](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      // A null store is allowed at registration: each request then gets an error reply, so a node
      // without its database still answers these kinds.
      Replies replies;
      ReportCaller caller = report_caller(ctx.identity);
      if (store) replies = co_await handle_report_request(store, std::move(request), std::move(caller));
      else replies = error_text("reports need the node database, which this node has not opened");  // no store, no reports
      co_return server::handler_detail::send(ctx, replies);
    });
}

}  // namespace wendro::daemon::reports
