#pragma once
// Reports live on the node they were posted on. In a cluster a request that names a report's
// node is carried there, and the feed, its tags and "mark read" are answered for the whole
// cluster: this node's part and every linked peer's, asked at once with 8 seconds each. A
// peer answers a forwarded request from its own store only, so nothing is fanned out twice.

#include <chrono>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/requests.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/reports.hpp"

namespace wendro::daemon::reports {

inline constexpr std::chrono::seconds kReportFanOutTimeout{8};

struct PeerReplies {
  Uuid peer;
  Replies replies;
};

// Every linked peer's replies to `request`, in the order of the peer snapshot; a peer that
// fails, is silent past 8 seconds or answers what does not read is logged and left out.
boost::asio::awaitable<std::vector<PeerReplies>> fan_out_report_request(std::shared_ptr<server::PeerForwarder> cluster,
                                                                        const ClientMessage& request);

// This node's list with the peers' `report_list` replies: newest first (equal times keep this
// node's first, then the peers' in order), the first `limit` (0 counts as 1), unread counts
// added. Other replies of the peers are dropped.
server_message::ReportList merge_report_lists(server_message::ReportList local, const std::vector<PeerReplies>& peers,
                                              std::uint32_t limit);
// A peer too old to filter a listing by account answers every account's reports and counts
// every account's unread ones: where a peer's list names another account than `account`, its
// count becomes the unread reports of `account` among those it sent (a floor, never another
// account's).
void count_only_the_callers_unread(std::vector<PeerReplies>& peers, std::string_view account,
                                   std::string_view daemon_account);
// This node's tags with the peers' `report_tags`, in byte order, each once.
std::vector<std::string> merge_report_tags(std::vector<std::string> local, const std::vector<PeerReplies>& peers);

// One report request of a client connection in a cluster: served here, carried to the node its
// `node_id` names, or answered for the whole cluster. A session credential's listing is held to
// its account on every node; its changes reach only this node's reports (another node cannot
// tell whose the request is).
boost::asio::awaitable<Replies> serve_report_request(std::shared_ptr<ReportStore> store,
                                                     std::shared_ptr<server::PeerForwarder> cluster, ClientMessage request,
                                                     ReportCaller caller = {});

// The report kinds of a client connection in a cluster, served by `serve_report_request`.
void route_report_handlers(std::map<ClientMessageKind, server::RequestHandler>& replacing,
                           std::shared_ptr<ReportStore> store, std::shared_ptr<server::PeerForwarder> cluster);

}  // namespace wendro::daemon::reports
