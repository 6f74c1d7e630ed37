// The request runner's ordering: equal keys in arrival order, different keys side by side,
// exclusive requests alone, and at most eight keyed requests at once.
#include "daemon/server/dispatch/offloop_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/routing.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

ClientMessage of(ClientMessageKind k) { return ClientMessage::of(k); }

// Runs the requests through a runner whose requests each take `hold` and record when they
// started and ended, in the order of those events.
struct Probe {
  asio::io_context io;
  std::vector<std::string> events;
  std::chrono::milliseconds hold{20};
  // Given the event log so far, whether the runner has taken the request.
  std::size_t started = 0;

  void run(std::vector<ClientMessage> requests) {
    auto queue = std::make_shared<AsyncQueue<QueuedRequest>>();
    // The arrival index rides in the queued instant, so that each request has its own name.
    int n = 0;
    for (auto& r : requests) queue->try_push(QueuedRequest{Instant{} + std::chrono::nanoseconds(n++), std::move(r)});
    queue->close();
    ServeRequest serve = [this](QueuedRequest q) -> asio::awaitable<bool> {
      std::string name = std::string(q.request.name()) + "#" + std::to_string(q.enqueued_at.time_since_epoch().count());
      events.push_back("start " + name);
      ++started;
      asio::steady_timer t(io, hold);
      co_await t.async_wait(asio::use_awaitable);
      events.push_back("end " + name);
      co_return true;
    };
    asio::co_spawn(io, run_offloop_requests(queue, serve), asio::detached);
    io.run();
  }
  std::size_t at(const std::string& e) const {
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), e) - events.begin());
  }
};

TEST(OffloopRunner, EqualKeysRunInOrderDifferentKeysSideBySide) {
  Probe p;
  p.run({of(ClientMessageKind::ListAgents), of(ClientMessageKind::ListProjects), of(ClientMessageKind::ListAgents)});
  // The second list_agents starts after the first ended; list_projects overlaps the first.
  EXPECT_LT(p.at("end ListAgents#0"), p.at("start ListAgents#2"));
  EXPECT_LT(p.at("start ListProjects#1"), p.at("end ListAgents#0"));
}

TEST(OffloopRunner, AnExclusiveRequestRunsAlone) {
  Probe p;
  p.run({of(ClientMessageKind::ListProjects), of(ClientMessageKind::ListTeams), of(ClientMessageKind::ListTasks),
         of(ClientMessageKind::CreateProject), of(ClientMessageKind::ListProjects)});
  std::size_t exclusive = p.at("start CreateProject#3");
  for (auto e : {"end ListProjects#0", "end ListTeams#1", "end ListTasks#2"}) EXPECT_LT(p.at(e), exclusive) << e;
  EXPECT_LT(p.at("end CreateProject#3"), p.at("start ListProjects#4"));
}

TEST(OffloopRunner, AtMostEightKeyedRequestsAtOnce) {
  Probe p;
  std::vector<ClientMessage> requests;
  for (int i = 0; i < 9; ++i) {
    client_message::OpenAgent open;
    open.agent_id = Uuid::v4();
    requests.push_back(ClientMessage::make(open));
  }
  p.run(std::move(requests));
  // The ninth starts only after one of the first eight ended.
  std::size_t ninth = p.at("start OpenAgent#8");
  std::size_t first_end = p.events.size();
  for (std::size_t i = 0; i < p.events.size(); ++i) {
    if (p.events[i].starts_with("end ")) {
      first_end = i;
      break;
    }
  }
  EXPECT_LT(first_end, ninth);
}

TEST(RequestSerialKey, TheKeyedTableAndTheOffloopSet) {
  client_message::OpenAgent a, b;
  a.agent_id = Uuid::v4();
  b.agent_id = Uuid::v4();
  client_message::GetAgentAccount a_account{a.agent_id};
  EXPECT_EQ(request_serial_key(ClientMessage::make(a)), request_serial_key(ClientMessage::make(a_account)));
  EXPECT_NE(request_serial_key(ClientMessage::make(a)), request_serial_key(ClientMessage::make(b)));
  EXPECT_EQ(request_serial_key(of(ClientMessageKind::ListReports))->key, RequestSerialKey{std::string_view("ListReports")}.key);
  EXPECT_FALSE(request_serial_key(of(ClientMessageKind::FsReadText)));
  EXPECT_FALSE(request_serial_key(of(ClientMessageKind::Unknown)));
  EXPECT_EQ(request_route(ClientMessageKind::Unknown), RequestRoute::unknown);
  EXPECT_EQ(request_route(ClientMessageKind::GetProjectRepos), RequestRoute::runner);
  EXPECT_EQ(request_route(ClientMessageKind::GitLog), RequestRoute::own_task);
  EXPECT_EQ(request_route(ClientMessageKind::GitStatus), RequestRoute::runner);
  // No kind is both a task of its own and keyed, and there are 128 such kinds beside new_session.
  int offloop = 0;
  for (std::size_t i = 0; i < client_message_set().kinds().size(); ++i) {
    auto k = static_cast<ClientMessageKind>(i);
    if (request_route(k) != RequestRoute::own_task || k == ClientMessageKind::NewSession) continue;
    ++offloop;
    EXPECT_FALSE(request_serial_key(of(k))) << client_message_set().kinds()[i].tag;
  }
  EXPECT_EQ(offloop, 128);
}

}  // namespace
}  // namespace wendro::daemon::server
