/*
 * Serves the report requests of client connections, combining this node's store with the linked
 * peers. `route_report_handlers` installs a handler per report kind; it works out the caller and
 * passes the request to `serve_report_request`, which first narrows a listing to that caller and
 * then chooses the path. The feed, the tags and "mark read" ask the local store first, then the
 * peers through `fan_out_report_request`, and join the replies. The other kinds are served here or
 * carried to the node they name.
 */
#include "daemon/reports/fan_out.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/reports/store.hpp"
#include "daemon/server/dispatch/forward/cluster_lists.hpp"
#include "daemon/server/ws/send_to_client.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::report_handlers");
  return l;
}

Replies one(ServerMessage m) {
  Replies out;
  out.push_back(std::move(m));
  return out;
}

// The `node_id` of the kinds that name the node storing their report.
std::optional<std::string> node_of(const ClientMessage& r) {
  if (const auto* p = r.get<cm::UpdateReport>()) return p->node_id;
  if (const auto* p = r.get<cm::AddReportAttachment>()) return p->node_id;
  if (const auto* p = r.get<cm::ReadReportAttachmentChunk>()) return p->node_id;
  if (const auto* p = r.get<cm::SetReportState>()) return p->node_id;
  if (const auto* p = r.get<cm::DeleteReport>()) return p->node_id;
  if (const auto* p = r.get<cm::ReplyToReportInSession>()) return p->node_id;
  if (const auto* p = r.get<cm::ContinueReportInAgent>()) return p->node_id;
  // Kinds not named above, such as `PostReport`, carry no node here, so `routed` serves them on
  // this node.
  return std::nullopt;
}

// Served here without a node, on this node's own id; a text that is no id is refused.
asio::awaitable<Replies> routed(std::shared_ptr<ReportStore> store, std::shared_ptr<server::PeerForwarder> cluster,
                                ClientMessage request, ReportCaller caller) {
  const auto node_text = node_of(request);
  // Without a cluster the node text is not parsed here, so the refusal of a malformed id below
  // applies only in a cluster.
  if (!node_text || !cluster)
    co_return co_await handle_report_request(std::move(store), std::move(request), std::move(caller));
  const auto node = Uuid::parse(*node_text);
  if (!node) co_return report_error_reply(Error("invalid node_id: expected a UUID"));
  if (cluster->local_node() == *node)
    co_return co_await handle_report_request(std::move(store), std::move(request), std::move(caller));
  // Comes after the local-node test on purpose: a session credential that names this node has been
  // served already, and a request for another node is refused before anything is sent. The
  // forwarding call below does not carry the caller along.
  if (caller.account)
    co_return report_error_reply(Error(fmt::format(
        "{} is refused: a session credential changes only the reports of its own node", request.name())));
  co_return co_await server::forward_and_parse_reply(cluster.get(), std::move(request), *node);
}

asio::awaitable<Replies> cluster_list(std::shared_ptr<ReportStore> store, std::shared_ptr<server::PeerForwarder> cluster,
                                      ClientMessage request, ReportCaller caller) {
  const std::uint32_t limit = request.get<cm::ListReports>()->limit;
  // The local handler consumes its copy; the original is still needed for the peers.
  ClientMessage asked = request;
  Replies local = co_await handle_report_request(store, std::move(asked), caller);
  // Only a single `ReportList` counts as success. The pointer looks into `local`, so the list is
  // copied out before it is merged.
  const auto* list = local.size() == 1 ? local.front().get<sm::ReportList>() : nullptr;
  if (!list) co_return local;  // this node's failure: the peers are not asked
  sm::ReportList mine = *list;
  auto peers = co_await fan_out_report_request(cluster, request);
  // Must happen before the merge, which adds the peers' counts into one total that can no longer
  // be corrected peer by peer.
  if (caller.account) count_only_the_callers_unread(peers, *caller.account, store->daemon_account());
  co_return one(ServerMessage::make(merge_report_lists(std::move(mine), peers, limit)));
}

asio::awaitable<Replies> cluster_tags(std::shared_ptr<ReportStore> store, std::shared_ptr<server::PeerForwarder> cluster,
                                      ClientMessage request) {
  ClientMessage asked = request;
  Replies local = co_await handle_report_request(std::move(store), std::move(asked));
  const auto* tags = local.size() == 1 ? local.front().get<sm::ReportTags>() : nullptr;
  // As with the feed, a local failure is returned alone and the peers are not asked.
  if (!tags) co_return local;
  std::vector<std::string> mine = tags->tags;
  auto peers = co_await fan_out_report_request(cluster, request);
  co_return one(ServerMessage::make(sm::ReportTags{merge_report_tags(std::move(mine), peers)}));
}

// Each node marks and announces its own reports; every reply is passed on.
asio::awaitable<Replies> cluster_mark_read(std::shared_ptr<ReportStore> store,
                                           std::shared_ptr<server::PeerForwarder> cluster, ClientMessage request) {
  ClientMessage asked = request;
  // The local replies are not examined: even when this node answers with an error, the peers are
  // still asked. This node's replies come first in the result.
  Replies out = co_await handle_report_request(std::move(store), std::move(asked));
  auto peers = co_await fan_out_report_request(cluster, request);
  for (auto& p : peers) std::move(p.replies.begin(), p.replies.end(), std::back_inserter(out));
  co_return out;
}

}  // namespace

asio::awaitable<std::vector<PeerReplies>> fan_out_report_request(std::shared_ptr<server::PeerForwarder> cluster,
                                                                 const ClientMessage& request) {
  std::vector<PeerReplies> out;
  // No cluster gives no peer replies, so the callers merge with an empty list and answer from this
  // node alone.
  if (!cluster) co_return out;
  // Written out once; the same text goes to every linked peer.
  std::string text = to_json(request);
  auto answers = co_await server::ask_linked_peers(std::move(cluster), std::move(text), kReportFanOutTimeout);
  for (auto& a : answers) {
    // A failed peer is skipped, not turned into an error, so one silent node costs the client only
    // that node's part.
    if (!a.answer) {
      log().warn("peer did not answer report request",
                 {kv("peer", a.peer.to_string()), kv("error", a.answer.error().to_string())});
      continue;
    }
    auto replies = read_server_message_list(*a.answer);
    if (!replies) {
      log().warn("failed to parse peer report reply", {kv("peer", a.peer.to_string()), kv("error", replies.error().to_string())});
      continue;
    }
    out.push_back(PeerReplies{a.peer, std::move(*replies)});
  }
  co_return out;
}

void count_only_the_callers_unread(std::vector<PeerReplies>& peers, std::string_view account,
                                   std::string_view daemon_account) {
  for (auto& p : peers)
    for (auto& reply : p.replies)
      if (auto* list = reply.payload.get<sm::ReportList>()) {
        // A report with a missing or empty account is no sign that the peer skipped the account
        // filter, so it does not trigger the recount.
        const auto named_elsewhere = [&](const Report& r) {
          return r.account && !r.account->empty() && !report_is_accounts(r, account, daemon_account);
        };
        // Without another account's report in the list the peer's own count stands, as it may
        // cover unread reports beyond those it sent. Say a peer sends two reports of account A,
        // one of them read, and one of account B, with a count of 9: for caller A the count
        // becomes 1. Had it sent only A's reports, 9 would stay.
        if (std::none_of(list->reports.begin(), list->reports.end(), named_elsewhere)) continue;
        list->unread_count = static_cast<std::uint32_t>(std::count_if(list->reports.begin(), list->reports.end(), [&](const Report& r) {
          return !r.read && report_is_accounts(r, account, daemon_account);
        }));
      }
}

sm::ReportList merge_report_lists(sm::ReportList local, const std::vector<PeerReplies>& peers, std::uint32_t limit) {
  for (const auto& p : peers)
    for (const auto& reply : p.replies)
      if (const auto* list = reply.get<sm::ReportList>()) {
        local.reports.insert(local.reports.end(), list->reports.begin(), list->reports.end());
        // The total is not reduced by the cut below: 2 unread here and 3 at a peer give 5 even
        // when `limit` keeps a single report.
        local.unread_count += list->unread_count;
      }
  // The comparison is turned round to put the newest first. The sort has to be stable to keep
  // equal times in the order they were appended.
  std::stable_sort(local.reports.begin(), local.reports.end(),
                   [](const Report& a, const Report& b) { return b.created_at < a.created_at; });
  // The minimum keeps `resize` from adding blank reports: of 4 reports, a limit of 50 keeps 4, a
  // limit of 3 keeps 3 and a limit of 0 keeps 1.
  local.reports.resize(std::min<std::size_t>(local.reports.size(), std::max<std::uint32_t>(limit, 1)));
  return local;
}

std::vector<std::string> merge_report_tags(std::vector<std::string> local, const std::vector<PeerReplies>& peers) {
  for (const auto& p : peers)
    for (const auto& reply : p.replies)
      if (const auto* tags = reply.get<sm::ReportTags>()) local.insert(local.end(), tags->tags.begin(), tags->tags.end());
  // `std::unique` drops only neighbouring duplicates, so the sort must come first: "b", "a" here
  // and "b" from a peer become "a", "b".
  std::sort(local.begin(), local.end());
  local.erase(std::unique(local.begin(), local.end()), local.end());
  return local;
}

asio::awaitable<Replies> serve_report_request(std::shared_ptr<ReportStore> store,
                                              std::shared_ptr<server::PeerForwarder> cluster, ClientMessage request,
                                              ReportCaller caller) {
  // Must run before the switch: the peers are sent this same request, so a listing narrowed here
  // is narrowed for them as well.
  hold_listing_to_caller(request, caller);
  switch (request.kind) {
    case ClientMessageKind::ListReports:
      co_return co_await cluster_list(std::move(store), std::move(cluster), std::move(request), std::move(caller));
    case ClientMessageKind::ListReportTags:
      co_return co_await cluster_tags(std::move(store), std::move(cluster), std::move(request));
    case ClientMessageKind::MarkReportsRead:
      co_return co_await cluster_mark_read(std::move(store), std::move(cluster), std::move(request));
    default: co_return co_await routed(std::move(store), std::move(cluster), std::move(request), std::move(caller));
  }
}

void route_report_handlers(std::map<ClientMessageKind, server::RequestHandler>& replacing,
                           std::shared_ptr<ReportStore> store, std::shared_ptr<server::PeerForwarder> cluster) {
  if (!store) return;  // without a database every node refuses the report kinds itself
  // Assigning by key replaces a handler already present for the kind. Each handler holds its own
  // shared pointers, so the store and the cluster live as long as the handlers do. A new report
  // kind has to be added here, and to `node_of` if it names a node.
  for (auto kind : {ClientMessageKind::PostReport, ClientMessageKind::UpdateReport, ClientMessageKind::AddReportAttachment,
                    ClientMessageKind::ListReports, ClientMessageKind::ReadReportAttachmentChunk,
                    ClientMessageKind::SetReportState, ClientMessageKind::MarkReportsRead,
                    ClientMessageKind::ListReportTags, ClientMessageKind::DeleteReport,
                    ClientMessageKind::ReplyToReportInSession, ClientMessageKind::ContinueReportInAgent})
    replacing[kind] = [store, cluster](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      // The caller comes from the connection's identity, not from the message, and is worked out
      // anew for each request.
      ReportCaller caller = report_caller(ctx.identity);
      Replies replies = co_await serve_report_request(store, cluster, std::move(request), std::move(caller));
      co_return server::send_all_to_client(ctx.out, replies);
    };
}

}  // namespace wendro::daemon::reports
