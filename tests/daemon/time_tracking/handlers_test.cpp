// The time requests as the dispatcher hands them over, on a real store: their replies, what each
// announces (to clients, and the wake-up of the connectors for entries only), the failure
// reply's `request_id`, and a peer's copy taken only when it is newer.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/db/general/time_tracking.hpp"
#include "daemon/time_tracking/handlers/requests.hpp"
#include "daemon/time_tracking/replicated.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/time_usage.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::time_tracking {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Turns one JSON request into the JSON texts of its replies, in the order the handler gave them.
// The handler is a coroutine, so it is driven on an io_context made for this call, and the caller
// sees a plain blocking function.
std::vector<std::string> ask(const TimeServices& services, std::string request) {
  auto message = read_client_message(request);
  EXPECT_TRUE(message) << request;
  asio::io_context io;
  std::vector<ServerMessage> replies;
  // The detached token drops the coroutine's result, so the replies leave through the captured
  // variable. The captures are references into this frame. That holds because run() returns only
  // once the coroutine has finished.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { replies = co_await handle_time_request(services, std::move(*message)); },
                 asio::detached);
  io.run();
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(to_json(r));
  return out;
}

// Whether the connectors' wake-up was given since the last look.
bool woken(const TimeServices& services) {
  // The deadline is the present moment, so nothing is really waited for: a signal given earlier
  // yields true, and otherwise the time is already up. A look also uses the signal up, so the
  // order of the calls to this helper matters in the tests.
  asio::io_context io;
  bool got = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got = co_await services.time_changed->wait_until(Clock::real(), Clock::real().now_steady());
  }, asio::detached);
  io.run();
  return got;
}

TEST(TimeRequests, WithoutADatabaseEveryKindSaysSo) {
  TimeServices services;
  services.db = nullptr;
  EXPECT_EQ(ask(services, R"({"type":"list_time_data","from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z"})"),
            (std::vector<std::string>{R"({"type":"time_error","message":"no database on this node"})"}));
  // The search carries a `request_id` and its failure repeats it, while the listing above has none
  // and its error leaves the field out.
  EXPECT_EQ(ask(services, R"({"type":"search_time_tasks","target":"p/c","query":"x","request_id":"r7"})"),
            (std::vector<std::string>{R"({"type":"time_error","message":"no database on this node","request_id":"r7"})"}));
}

// Runs the requests on the store of the base fixture and notes the name of each announced message,
// in order. The published list grows through a whole test unless the test clears it.
struct TimeRequestsOnAStore : db::testing::StoreTest {
  void SetUp() override {
    // The base set-up comes first because the services take over its `db` on the next line.
    StoreTest::SetUp();
    services.db = db;
    services.publish = [this](const ServerMessage& m) { published.push_back(std::string(m.name())); };
  }
  TimeServices services;
  std::vector<std::string> published;
};

// Follows one store through a timer start, a second start, a project save and a refused save. Each
// step looks at the wake-up before the next one begins, so a signal can be put down to the step
// just made.
TEST_F(TimeRequestsOnAStore, EntryChangesWakeTheConnectorsAndProjectsDoNot) {
  auto started = ask(services, R"({"type":"start_timer","description":"a"})");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].starts_with(R"({"type":"time_entry_saved")")) << started[0];
  EXPECT_TRUE(woken(services));
  // The first timer is still running here, so this request changes two entries: it ends "a" and
  // creates "b".
  auto again = ask(services, R"({"type":"start_timer","description":"b"})");
  EXPECT_EQ(again.size(), 2u) << "the timer it stopped, then the new one";
  // The list was not cleared in between: one announcement from the first start and two from the
  // second.
  EXPECT_EQ(published, (std::vector<std::string>{"TimeEntrySaved", "TimeEntrySaved", "TimeEntrySaved"}));
  EXPECT_TRUE(woken(services));

  auto project = ask(services, R"({"type":"save_time_project","project":{"id":"11111111-0000-4000-8000-000000000001",)"
                               R"("name":"P","color":"#2a78d6","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})");
  ASSERT_EQ(project.size(), 1u);
  EXPECT_TRUE(project[0].starts_with(R"({"type":"time_project_saved")")) << project[0];
  // The look after the second start used up its signal, so a true here could come only from the
  // project save.
  EXPECT_FALSE(woken(services));

  // A refused save announces nothing.
  published.clear();
  // The entry has no end, and its id is not that of the timer now running, which is the one case
  // where a missing end is accepted.
  auto refused = ask(services, R"({"type":"save_time_entry","entry":{"id":"11111111-0000-4000-8000-000000000002",)"
                               R"("start":"2026-01-01T00:00:00Z","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})");
  EXPECT_EQ(refused, (std::vector<std::string>{R"({"type":"time_error","message":"only a running timer can be saved without an end"})"}));
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(woken(services));
}

TEST_F(TimeRequestsOnAStore, ConnectorsAndTheirLog) {
  // With no connector saved and no plugin offering one, both lists are present but empty rather
  // than left out.
  EXPECT_EQ(ask(services, R"({"type":"list_time_connectors"})"),
            (std::vector<std::string>{R"({"type":"time_connectors","configs":[],"available":[]})"}));
  // A connector set up for another node, asked here alone.
  ask(services, R"({"type":"save_time_connector","config":{"plugin_id":"p","connector_id":"c","enabled":true,)"
                R"("node_id":"22222222-0000-4000-8000-000000000000","updated_at":"2026-01-01T00:00:00Z"}})");
  // The saved config names a node other than the one answering, so the request is refused here
  // instead of being run.
  EXPECT_EQ(ask(services, R"({"type":"sync_time_connector","target":"p/c"})"),
            (std::vector<std::string>{R"({"type":"time_error","message":"connector p/c runs on another node"})"}));
  EXPECT_EQ(ask(services, R"({"type":"search_time_tasks","target":"nope","query":"x","request_id":"q"})"),
            (std::vector<std::string>{R"({"type":"time_error","message":"connector nope is not set up","request_id":"q"})"}));
  // The log read here is bounded to 1000 rows.
  ask(services, R"({"type":"save_time_connector","config":{"plugin_id":"p","connector_id":"here","enabled":true,)"
                R"("node_id":"00000000-0000-0000-0000-000000000000","updated_at":"2026-01-01T00:00:00Z"}})");
  // Five rows more than the bound, so that a reply of exactly 1000 shows the cut and not merely
  // the size of the log. The rows lie one second apart.
  for (int i = 0; i < 1005; ++i)
    ASSERT_TRUE(db::append_time_sync_log(*db, {.at = Timestamp(i, 0), .target = "p/here", .level = db::TimeSyncLevel::Info,
                                               .entry_id = std::nullopt, .message = std::to_string(i)}));
  // Gives the number of rows returned for a limit. If the reply has no `rows`, the answer is 9999,
  // which equals neither expected count, so the check fails with a clear number.
  auto read = [&](int limit) {
    auto replies = ask(services, R"({"type":"list_time_sync_log","target":"p/here","limit":)" + std::to_string(limit) + "}");
    auto v = json::parse(replies.at(0));
    return v && v->find("rows") ? v->find("rows")->as_array().size() : std::size_t{9999};
  };
  // The limit asked for is above the bound and is lowered to it without an error.
  EXPECT_EQ(read(5000), 1000u);
  // A limit of zero means no rows; it is not read as "no limit".
  EXPECT_EQ(read(0), 0u);
}

TEST_F(TimeRequestsOnAStore, APeersCopyIsTakenOnlyWhenNewer) {
  // Both copies share the id and differ only in the description and `updated_at`, so the time
  // alone decides which one stays.
  auto entry = [](const char* updated, const char* description) {
    TimeEntry e{.id = *Uuid::parse("33333333-0000-4000-8000-000000000000"), .description = description, .project_id = std::nullopt,
                .tags = {}, .start = Timestamp(0, 0), .end = Timestamp(60, 0), .owner = std::nullopt, .links = {},
                .source = std::nullopt, .removed = false, .created_at = Timestamp(0, 0), .updated_at = *Timestamp::parse_rfc3339(updated)};
    return PeerMessage::make(peer_message::TimeEntryUpserted{e});
  };
  // Two answers in one: the outer value says the store call worked, the inner one whether the copy
  // was taken.
  auto first = store_replicated_time_record(*db, entry("2026-01-02T00:00:00Z", "newer"));
  ASSERT_TRUE(first && *first);
  auto late = store_replicated_time_record(*db, entry("2026-01-01T00:00:00Z", "older"));
  // Refusing an older copy is a normal outcome, not an error, so the call itself must still
  // succeed.
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late) << "an older copy is not told to clients";
  // The entry starts at second 0 of 1970, exactly the start of this range, so the range includes
  // its first instant.
  auto data = ask(services, R"({"type":"list_time_data","from":"1970-01-01T00:00:00Z","to":"1971-01-01T00:00:00Z"})");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_NE(data[0].find(R"("description":"newer")"), std::string::npos) << data[0];
}

}  // namespace
}  // namespace wendro::daemon::time_tracking
