// GET /notifications: its query, its filters and its reply, over a stand-in for the gathering.

#include "daemon/notifications/handlers/route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace wendro::daemon::notifications {
namespace {

namespace asio = boost::asio;

// Checks the parts of the notifications route one by one, then the whole handler. A target goes
// through parse_query, the cursor through since_ms_from_query, the gathered records through
// filter_notifications and the rest into notifications_reply_json. record() and ids() keep the
// tables short: records are built from the few fields the filters read and compared by id.
NotificationRecord record(std::string id, std::int64_t at, std::string kind, std::optional<std::string> level = {},
                          std::optional<std::string> project = {}) {
  NotificationRecord r;
  r.id = std::move(id);
  r.created_at_ms = at;
  r.kind = std::move(kind);
  r.title = "t";
  r.body = "b";
  r.level = std::move(level);
  r.project_id = std::move(project);
  return r;
}

std::vector<std::string> ids(const std::vector<NotificationRecord>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(NotificationsRoute, SinceMsReadsASignedNumberOrZero) {
  // Input that is no number counts as 0: empty, letters, a lone minus and a value too large for 64
  // bits. A sign is accepted, so +12 is 12 and -5 stays negative.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"/notifications", 0},          {"/notifications?since_ms=", 0},     {"/notifications?since_ms=abc", 0},
      {"/notifications?since_ms=-", 0}, {"/notifications?since_ms=+12", 12}, {"/notifications?since_ms=-5", -5},
      {"/notifications?since_ms=99999999999999999999", 0}, {"/notifications?a=1&since_ms=1700000000000", 1700000000000},
  };
  for (const auto& [target, want] : cases) {
    auto query = parse_query(target);
    ASSERT_TRUE(query) << target;
    EXPECT_EQ(since_ms_from_query(*query), want) << target;
  }
  // A broken percent escape fails the whole query, unlike a bad number, which only resets the
  // cursor.
  EXPECT_FALSE(parse_query("/notifications?since_ms=%zz"));
}

TEST(NotificationsRoute, ReportPolicyAndSwitchedOffKinds) {
  // The project is stored as "WEB" while the queries say "Web" or "web", so the cases also cover
  // letter case. "no-level" has neither level nor project.
  const std::vector<NotificationRecord> items = {
      record("web-info", 1, "report", "info", "WEB"),
      record("other-info", 2, "report", "info", "other"),
      record("other-error", 3, "report", "error", "other"),
      record("no-level", 4, "report"),
      record("pull-ready", 5, "factory_pull_ready"),
      record("idle", 6, "agent_idle"),
  };
  struct Case {
    const char* query;
    std::vector<std::string> kept;
  };
  // In the second case the default lets only errors through, yet web-info stays because its
  // project is set to all. In the fourth, "bad" and "web:loud" are ignored, so web-info falls to
  // the default off while both records of "other" stay. In the fifth, web:off has no effect
  // because no report_default is given. The report settings touch only records of kind "report":
  // pull-ready and idle pass in each of these cases. A kind is switched off by exactly "off";
  // "OFF" keeps it.
  const Case cases[] = {
      {"", {"web-info", "other-info", "other-error", "no-level", "pull-ready", "idle"}},
      {"report_default=errors&report_projects=Web:all", {"web-info", "other-error", "pull-ready", "idle"}},
      {"report_default=warnings", {"other-error", "pull-ready", "idle"}},
      {"report_default=off&report_projects=other:all,bad,web:loud", {"other-info", "other-error", "pull-ready", "idle"}},
      {"report_projects=web:off", {"web-info", "other-info", "other-error", "no-level", "pull-ready", "idle"}},
      {"report_default=ALL", {"web-info", "other-info", "other-error", "no-level", "pull-ready", "idle"}},
      {"factory_pull_ready=off", {"web-info", "other-info", "other-error", "no-level", "idle"}},
      {"factory_pull_ready=OFF", {"web-info", "other-info", "other-error", "no-level", "pull-ready", "idle"}},
  };
  for (const auto& c : cases) {
    auto query = parse_query(std::string("/notifications?") + c.query);
    ASSERT_TRUE(query) << c.query;
    EXPECT_EQ(ids(filter_notifications(items, 0, *query)), c.kept) << c.query;
  }
  // An active client anywhere empties the list; a resolved record never shows.
  EXPECT_TRUE(filter_notifications(items, 1, {}).empty());
  auto resolved = items;
  // Index 5 is the "idle" record, so five of the six remain.
  resolved[5].resolved_at_ms = 9;
  EXPECT_EQ(ids(filter_notifications(resolved, 0, {})).size(), 5u);
}

TEST(NotificationsRoute, TheReplyHasSortedKeysAndLeavesAbsentFieldsOut) {
  // The record has no project, so the expected text holds no key for it.
  auto r = record("n1", 5, "report", "error");
  EXPECT_EQ(notifications_reply_json({r}, 42),
            R"({"items":[{"body":"b","created_at_ms":5,"id":"n1","kind":"report","level":"error","title":"t"}],"now_ms":42})");
}

TEST(NotificationsRoute, TheHandlerGathersFiltersAndAnswers) {
  auto services = std::make_shared<NotificationRouteServices>();
  TestClock clock;
  services->clock = &clock;
  // Starts at -1 so that the check for 10 proves the cursor was passed on to the gathering.
  std::int64_t asked = -1;
  services->collect = [&asked](std::int64_t since) -> asio::awaitable<server_message::Notifications> {
    asked = since;
    server_message::Notifications n;
    // The second record is of the kind the query switches off, so only "a" may reach the reply.
    n.items = {record("a", 11, "agent_idle"), record("b", 12, "github_pull_update")};
    co_return n;
  };
  auto route = notifications_endpoint(services);
  server::Request request;
  request.target = "/notifications?since_ms=10&github_pull_update=off";
  asio::io_context io;
  server::Response response;
  const server::Params no_params;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { response = co_await route(request, no_params); }, asio::detached);
  io.run();
  EXPECT_EQ(asked, 10);
  EXPECT_EQ(response.status, 200u);
  // The handler takes its time from the injected clock, so now_ms can be compared exactly.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_system().time_since_epoch()).count();
  EXPECT_EQ(response.body, R"({"items":[{"body":"b","created_at_ms":11,"id":"a","kind":"agent_idle","title":"t"}],"now_ms":)" +
                               std::to_string(now) + "}");
  request.target = "/notifications?since_ms=%g1";
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { response = co_await route(request, no_params); }, asio::detached);
  // After a run without work left, the loop counts as stopped. Without restart() the next run()
  // would return at once and the response would still be the earlier 200.
  io.restart();
  io.run();
  EXPECT_EQ(response.status, 400u);
}

}  // namespace
}  // namespace wendro::daemon::notifications
