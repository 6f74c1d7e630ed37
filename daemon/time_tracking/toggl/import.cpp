/*
 * Runs one Toggl import from request to stored records. The request and the address are checked
 * first, then entries and projects are fetched one after the other, read into typed records and
 * mapped to a plan. Only then is anything written, so a failed fetch, an odd answer or a mapping
 * error leaves the store as it was. Each record is announced right after its own save.
 */
#include "daemon/time_tracking/toggl/import.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/time_tracking/announce.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/toggl/client.hpp"
#include "daemon/time_tracking/toggl/mapping.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::time_tracking::toggl {

namespace asio = boost::asio;

namespace {

// Goes from text to JSON to T; a failure at either step comes back as plain text, which the caller
// puts behind its own sentence on what was being read.
template <class T>
Result<T> read_answer(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error().message);
  auto read = rec::read<T>(*parsed);
  if (!read) return fail(read.error().message());
  return std::move(*read);
}

}  // namespace

asio::awaitable<Result<server_message::TogglImported>> import_toggl(const TimeServices& services,
                                                                    const client_message::ImportToggl& request, Timestamp now) {
  // An empty range is refused too: equal ends fail this test.
  if (!(request.to > request.from)) co_return fail("the range end must be after its start");
  if (!services.db) co_return fail("no database on this node");
  // Must stay ahead of both requests, since they carry the token to this address.
  if (auto base = check_api_base(services.toggl_api_base); !base) co_return std::unexpected(std::move(base.error()));
  http::HttpClientConfig config = http::build_http_client();
  config.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTogglTimeout);
  auto executor = co_await asio::this_coro::executor;
  http::AsyncHttpClient client(executor, std::move(config));
  const std::string auth = authorization(request.api_token);
  std::string entries_address = entries_url(services.toggl_api_base, request.from, request.to);
  std::string projects_address = projects_url(services.toggl_api_base);
  auto entries_body = co_await toggl_get(client, std::move(entries_address), auth);
  if (!entries_body) co_return std::unexpected(std::move(entries_body.error()));
  // Sent only once the entries have arrived, so a refused token costs one request.
  auto projects_body = co_await toggl_get(client, std::move(projects_address), auth);
  if (!projects_body) co_return std::unexpected(std::move(projects_body.error()));
  auto entries = read_answer<std::vector<TogglEntry>>(*entries_body);
  if (!entries) co_return failf("Toggl's time entries are not in the expected shape: {}", entries.error().message());
  // The list itself is optional here; when there is none, the mapping below gets an empty list.
  auto projects = read_answer<std::optional<std::vector<TogglProject>>>(*projects_body);
  if (!projects) co_return failf("Toggl's projects are not in the expected shape: {}", projects.error().message());

  LinkTargets links;
  // A work item link needs both account and organisation; with just one of them no such links are
  // made.
  if (request.work_item_account && request.work_item_org)
    links.work_items = std::pair{*request.work_item_account, *request.work_item_org};
  links.connector = request.connector;
  auto plan = map_toggl_import(*services.db, *entries, projects->value_or(std::vector<TogglProject>{}), request.from,
                               request.owner, links, now);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Projects go first because the entries refer to them by the ids made in the plan. The first
  // failed save ends the import, and records put before it stay.
  for (const auto& p : plan->projects) {
    if (auto put = store::put_project(*services.db, p); !put)
      co_return failf("failed to save an imported project: {}", put.error().to_string());
    co_await publish_time_project(services, p);
  }
  for (const auto& e : plan->entries) {
    if (auto put = store::put_entry(*services.db, e); !put)
      co_return failf("failed to save an imported entry: {}", put.error().to_string());
    co_await publish_time_entry(services, e);
  }
  // The skipped count is 64 bits wide and capped, not wrapped: 5000000000 would be reported as
  // 4294967295.
  co_return server_message::TogglImported{.entries = static_cast<std::uint32_t>(plan->entries.size()),
                                          .projects = static_cast<std::uint32_t>(plan->projects.size()),
                                          .skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan->skipped, UINT32_MAX))};
}

}  // namespace wendro::daemon::time_tracking::toggl
