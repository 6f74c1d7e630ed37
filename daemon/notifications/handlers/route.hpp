#pragma once
// GET /notifications on the client port: for a program outside the client protocol that polls
// with the node's token (the router's token check runs first), this node's notifications after
// `since_ms` with every linked peer's, filtered by the caller's report policy and switched-off
// kinds, and none at all while a client app is connected anywhere in the cluster.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/http/routes/router.hpp"
#include "protocol/notification/notification_record.hpp"
#include "protocol/server_message/reports.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::notifications {

using QueryMap = std::map<std::string, std::string>;

// The query's parameters, percent-decoded ("+" kept), the last of a repeated name winning;
// none for a query that does not decode.
std::optional<QueryMap> parse_query(std::string_view target);
// A signed decimal with an optional sign; anything else (or nothing) is 0.
std::int64_t since_ms_from_query(const QueryMap& query);

enum class ReportInterest { All, Warnings, Errors, Off };
struct NotificationReportPolicy {
  ReportInterest default_interest = ReportInterest::All;
  std::map<std::string, ReportInterest> projects;  // by ASCII lower-cased project id
};
// None unless `report_default` is "all", "warnings", "errors" or "off".
std::optional<NotificationReportPolicy> report_policy_from_query(const QueryMap& query);
// "project:level" pieces split at ","; a piece without ":" or with another level is skipped.
std::map<std::string, ReportInterest> parse_report_projects(std::string_view text);
bool report_notification_allowed(const NotificationReportPolicy& policy, const NotificationRecord& record);

// The nine kinds a query parameter of the same name set to "off" removes.
const std::vector<std::string_view>& switchable_notification_kinds();
// Nothing while a client is active; then the report policy, the switched-off kinds and
// resolved records out.
std::vector<NotificationRecord> filter_notifications(std::vector<NotificationRecord> items, std::uint32_t active_clients,
                                                     const QueryMap& query);
// {"items": [...], "now_ms": n}, keys sorted at every depth, absent fields left out.
std::string notifications_reply_json(const std::vector<NotificationRecord>& items, std::int64_t now_ms);

struct NotificationRouteServices {
  // This node's records after `since_ms` (with the peers' in a cluster) and the cluster's count
  // of active clients; never fails.
  std::function<boost::asio::awaitable<server_message::Notifications>(std::int64_t since_ms)> collect;
  Clock* clock = &Clock::real();
};

// One poll: 400 for a query that does not decode, else 200 with {items, now_ms}. The token
// check is the router's and has run before.
boost::asio::awaitable<server::Response> serve_notifications(std::shared_ptr<const NotificationRouteServices> services,
                                                             const server::Request& request);
// The handler the router mounts on GET /notifications.
server::Handler notifications_endpoint(std::shared_ptr<const NotificationRouteServices> services);

}  // namespace wendro::daemon::notifications
