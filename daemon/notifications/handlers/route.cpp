/*
 * Turns one poll into a filtered JSON reply. The request target is split into a parameter map, and
 * from that map come the start time, the report policy and the switched-off kinds that decide
 * which collected records stay. A query that does not decode ends the poll before anything is
 * collected, while a bad `since_ms` or an unknown `report_default` just falls back. The helpers
 * share no mutable state, so each can be called alone with its own input.
 */
#include "daemon/notifications/handlers/route.hpp"

#include <algorithm>
#include <charconv>

#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"
#include "util/text/percent.hpp"

namespace wendro::daemon::notifications {

namespace asio = boost::asio;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Stored project keys and the id looked up later both pass through here, so "Web:off" applies to a
// record of project "WEB". Only A to Z change, whatever the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The match is exact and case-sensitive, so "All" is unknown. What an unknown word costs is up to
// the caller: the whole policy, or one project piece.
std::optional<ReportInterest> interest_of(std::string_view word) {
  if (word == "all") return ReportInterest::All;
  if (word == "warnings") return ReportInterest::Warnings;
  if (word == "errors") return ReportInterest::Errors;
  if (word == "off") return ReportInterest::Off;
  return std::nullopt;
}

// Null means the name is absent; a name given without a value yields a pointer to an empty string.
// The pointer leads into `query` and is good only while that map lives.
const std::string* param(const QueryMap& query, const std::string& name) {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<QueryMap> parse_query(std::string_view target) {
  QueryMap out;
  const auto mark = target.find('?');
  // No "?" is a valid query without parameters, not a failure.
  if (mark == std::string_view::npos) return out;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // Without a further "&", `amp` is npos and substr takes the whole rest. Splitting comes before
    // decoding, so an encoded "%26" stays inside its value.
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives "a" the value "b=c", and a piece without "=" is
    // a name with an empty value.
    const auto eq = piece.find('=');
    // "+" stays a plus: `since_ms` may carry one as its sign.
    auto name = text::percent_decode(piece.substr(0, eq));
    auto value = text::percent_decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    // One bad piece rejects the whole query, including the pieces already read.
    if (!name || !value) return std::nullopt;
    out[std::move(*name)] = std::move(*value);
  }
  return out;
}

std::int64_t since_ms_from_query(const QueryMap& query) {
  const std::string* text = param(query, "since_ms");
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // With one sign taken off, the rest must be digits only, so "+-5", "5ms" and a lone "-" all give
  // 0.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // Read with its sign, so that the most negative value still fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // A number out of range also gives 0: "9223372036854775808" is one too large, while
  // "-9223372036854775808" just fits. The "+" was dropped above because from_chars does not accept
  // one.
  if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) return 0;
  return value;
}

std::map<std::string, ReportInterest> parse_report_projects(std::string_view text) {
  std::map<std::string, ReportInterest> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // The first ":" separates, so in "a:b:off" the level reads "b:off" and the piece is skipped.
    // In "Web : off, api:errors" the spaces are trimmed and the keys become "web" and "api". A
    // repeated project keeps its last valid level.
    if (const auto colon = piece.find(':'); colon != std::string_view::npos)
      if (auto interest = interest_of(trim(piece.substr(colon + 1))))
        out[ascii_lower(trim(piece.substr(0, colon)))] = *interest;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<NotificationReportPolicy> report_policy_from_query(const QueryMap& query) {
  const std::string* word = param(query, "report_default");
  // Without a valid default there is no policy at all, so `report_projects` is not even read and
  // reports pass unfiltered.
  if (!word) return std::nullopt;
  auto interest = interest_of(*word);
  if (!interest) return std::nullopt;
  NotificationReportPolicy policy;
  policy.default_interest = *interest;
  if (const std::string* projects = param(query, "report_projects")) policy.projects = parse_report_projects(*projects);
  return policy;
}

bool report_notification_allowed(const NotificationReportPolicy& policy, const NotificationRecord& record) {
  if (record.kind != "report") return true;
  // A project's own entry replaces the default in both directions: with default Off and "web:all",
  // only reports of "web" pass. A report without a project id gets the default.
  ReportInterest interest = policy.default_interest;
  if (record.project_id)
    if (auto found = policy.projects.find(ascii_lower(*record.project_id)); found != policy.projects.end())
      interest = found->second;
  switch (interest) {
    case ReportInterest::All: return true;
    case ReportInterest::Warnings: return record.level == "warning" || record.level == "error";
    case ReportInterest::Errors: return record.level == "error";
    case ReportInterest::Off: break;
  }
  return false;
}

const std::vector<std::string_view>& switchable_notification_kinds() {
  // Each name serves both as a query parameter and as a record's `kind`, so a changed spelling
  // breaks one of the two matches. The views point at string literals and stay valid for the whole
  // run.
  static const std::vector<std::string_view> kinds = {
      "github_review_requested",      "github_checks_failed",     "github_pull_update",
      "azure_devops_review_requested", "azure_devops_build_failed", "azure_devops_pull_update",
      "azure_devops_work_item_assigned", "factory_waiting_owner", "factory_pull_ready"};
  return kinds;
}

std::vector<NotificationRecord> filter_notifications(std::vector<NotificationRecord> items, std::uint32_t active_clients,
                                                     const QueryMap& query) {
  if (active_clients != 0) return {};
  const auto policy = report_policy_from_query(query);
  std::vector<std::string_view> off;
  // Only the exact value "off" removes a kind; "Off" or an empty value leaves it on. Working from
  // this list means a parameter such as "report=off" has no effect.
  for (auto kind : switchable_notification_kinds())
    if (const std::string* value = param(query, std::string(kind)); value && *value == "off") off.push_back(kind);
  // Resolved records go whatever the policy says, and the remaining ones keep their order.
  std::erase_if(items, [&](const NotificationRecord& r) {
    if (policy && !report_notification_allowed(*policy, r)) return true;
    return r.resolved_at_ms.has_value() || std::find(off.begin(), off.end(), r.kind) != off.end();
  });
  return items;
}

std::string notifications_reply_json(const std::vector<NotificationRecord>& items, std::int64_t now_ms) {
  json::Array list;
  for (const auto& item : items) list.push_back(rec::to_value(item));
  json::Object reply;
  reply.push_back(json::Member{"items", json::Value(std::move(list))});
  reply.push_back(json::Member{"now_ms", json::Value(now_ms)});
  return json::to_canonical(json::Value(std::move(reply)));
}

asio::awaitable<server::Response> serve_notifications(std::shared_ptr<const NotificationRouteServices> services,
                                                      const server::Request& request) {
  auto query = parse_query(request.target);
  if (!query) co_return server::Response::empty(request, server::status::bad_request);
  const std::int64_t since = since_ms_from_query(*query);
  // Read before collecting, so `now_ms` is no later than the start of the collect. A poller that
  // passes it back as `since_ms` also covers the time the collect took.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(services->clock->now_system().time_since_epoch()).count();
  server_message::Notifications gathered;
  // Without a collector `gathered` stays as constructed, and the poll is still answered with 200.
  if (services->collect) gathered = co_await services->collect(since);
  // Only the `items` member is moved from, so `active_clients` can be read in the same call.
  auto items = filter_notifications(std::move(gathered.items), gathered.active_clients, *query);
  co_return server::Response::text(request, server::status::ok, "application/json", notifications_reply_json(items, now_ms));
}

server::Handler notifications_endpoint(std::shared_ptr<const NotificationRouteServices> services) {
  // The shared pointer is copied into the coroutine of serve_notifications, which keeps the
  // services alive until the reply. `request` is only a reference, so the caller must keep it that
  // long.
  return [services](const server::Request& request, const server::Params&) -> asio::awaitable<server::Response> {
    co_return co_await serve_notifications(services, request);
  };
}

}  // namespace wendro::daemon::notifications
