#pragma once
// A watch API over a real store with one agent whose transcript the test writes, and a request
// table whose agent handlers the test supplies.

#include <deque>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/watch_api/routes.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::watch_api::testing {

class WatchAgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    db::install_agent_activity(**opened);
    services_.db = *opened;
    services_.blocking = &pool_;
    services_.auth = new_watch_auth_state(crypto::Key32{});
    agent_ = make_agent(AgentProvider::Claude);
  }

  Uuid make_agent(AgentProvider provider) {
    db::NewAgent n{.title = "helper", .provider = provider, .workspace_dir = "/w"};
    auto created = db::create_agent(*services_.db, n);
    EXPECT_TRUE(created);
    return Uuid::parse(created->id).value();
  }
  // Stores a transcript line of `agent` recorded at second `at`.
  void add(const Uuid& agent, std::int64_t at, std::string line) {
    AgentTranscriptEntry e{Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", ++next_entry_)).value(),
                           Timestamp(1700000000 + at, 0), std::move(line)};
    ASSERT_TRUE(db::insert_agent_transcript_entry(*services_.db, agent.to_string(), e));
  }
  void add(std::int64_t at, std::string line) { add(agent_, at, std::move(line)); }

  // The request table the watch runs agent requests through; kept alive by the fixture.
  server::HandlerTable& handlers() {
    if (!table_) {
      table_ = std::make_shared<server::HandlerTable>();
      services_.handlers->fill(table_);
    }
    return *table_;
  }

  template <class F>
  auto run(F f) {
    using T = typename std::invoke_result_t<F>::value_type;
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await f()); },
                          boost::asio::detached);
    io.run();
    return std::move(*out);
  }
  // Kept by the fixture: a route body reads its request after the call that started it.
  const WatchRequest& request(WatchRouteKind kind, const Uuid& target, std::string body = {}) {
    return requests_.emplace_back(WatchRequest{.route = {.kind = kind, .target = target},
                                               .token_id = std::string(32, 'a'),
                                               .body = std::move(body),
                                               .received_ms = now_unix_ms()});
  }

  db::testing::TempDir dir_;
  boost::asio::thread_pool pool_{1};
  WatchServices services_;
  Uuid agent_;
  std::shared_ptr<server::HandlerTable> table_;
  std::deque<WatchRequest> requests_;
  int next_entry_ = 0;
};

}  // namespace wendro::daemon::watch_api::testing
