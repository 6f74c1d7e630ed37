// The terminal input runner: input in arrival order, claims beside it with their session's
// input held back until they finished.
#include "daemon/server/ws/client/input_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

const Uuid kA = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
const Uuid kB = *Uuid::parse("00000000-0000-4000-8000-00000000000b");

std::string tag(const Uuid& id) { return id == kA ? "A" : "B"; }

ClientMessage input(const Uuid& s, std::string text) {
  return ClientMessage::make(client_message::SendInput{.session_id = s, .input = std::move(text)});
}
ClientMessage resize(const Uuid& s) { return ClientMessage::make(client_message::ResizePty{.session_id = s, .rows = 1, .cols = 1}); }
ClientMessage claim(const Uuid& s) { return ClientMessage::make(client_message::ClaimSession{.session_id = s}); }


// Records what was served and sent, in order; a claim takes a while.
struct Probe {
  asio::io_context io;
  std::vector<std::string> events;

  void run(std::vector<ClientMessage> requests) {
    auto queue = std::make_shared<AsyncQueue<InputItem>>();
    for (auto& r : requests) queue->try_push(InputItem{std::move(r)});
    InputRunnerHooks hooks;
    hooks.serve = [this](ClientMessage r) -> asio::awaitable<bool> {
      const auto session = *input_session_key(r);
      const auto* text = r.get<client_message::SendInput>();
      events.push_back("serve " + tag(session) + (text ? " " + text->input : std::string(" resize")));
      co_return true;
    };
    hooks.claim = [this](ClientMessage r) -> asio::awaitable<void> {
      const std::string session = tag(*input_session_key(r));
      events.push_back("claim " + session);
      asio::steady_timer t(io, 30ms);
      co_await t.async_wait(asio::use_awaitable);
      events.push_back("claimed " + session);
    };
    asio::co_spawn(io, run_input_requests(queue, std::move(hooks)), asio::detached);
    // The channel closes once everything was taken and the claims had time to end.
    asio::steady_timer closer(io, 200ms);
    closer.async_wait([queue](auto) { queue->close(); });
    io.run();
  }
};

TEST(InputRunner, Order) {
  using Events = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<ClientMessage> requests;
    Events events;
  } cases[] = {
      {"input in arrival order", {input(kA, "1"), resize(kA), input(kB, "2")},
       {"serve A 1", "serve A resize", "serve B 2"}},
      {"a claim holds back its session's input only",
       {claim(kA), input(kA, "held"), input(kB, "free")},
       {"claim A", "serve B free", "claimed A", "serve A held"}},
      {"a second claim waits for the first",
       {claim(kA), claim(kA), input(kA, "after")},
       {"claim A", "claimed A", "claim A", "claimed A", "serve A after"}},
  };
  for (auto& c : cases) {
    Probe p;
    p.run(std::move(c.requests));
    EXPECT_EQ(p.events, c.events) << c.name;
  }
}

TEST(InputRunner, AClosedChannelDropsHeldInput) {
  Probe p;
  auto queue = std::make_shared<AsyncQueue<InputItem>>();
  queue->try_push(InputItem{claim(kA)});
  queue->try_push(InputItem{input(kA, "held")});
  InputRunnerHooks hooks;
  hooks.serve = [&](ClientMessage) -> asio::awaitable<bool> {
    p.events.push_back("serve");
    co_return true;
  };
  hooks.claim = [&](ClientMessage) -> asio::awaitable<void> {
    asio::steady_timer t(p.io, 50ms);
    co_await t.async_wait(asio::use_awaitable);
    p.events.push_back("claimed");
  };
  asio::co_spawn(p.io, run_input_requests(queue, std::move(hooks)), asio::detached);
  asio::steady_timer closer(p.io, 10ms);
  closer.async_wait([queue](auto) { queue->close(); });
  p.io.run();
  // The claim still ends; the input held back behind it is never served.
  EXPECT_EQ(p.events, (std::vector<std::string>{"claimed"}));
}

// The bookkeeping alone: two claims of one session in a row, input queued behind each, and
// another session never held.
TEST(SessionRequestHoldsTest, TwoClaimsInARowKeepTheSessionHeldUntilTheSecondEnds) {
  using Kind = HoldDecision::Kind;
  SessionRequestHolds holds;
  EXPECT_EQ(hold_session_request(holds, input(kA, "early")).kind, Kind::run_now);
  EXPECT_TRUE(holds.held.empty());
  EXPECT_EQ(hold_session_request(holds, claim(kA)).kind, Kind::run_as_claim);
  EXPECT_EQ(hold_session_request(holds, input(kA, "1")).kind, Kind::held_back);
  EXPECT_EQ(hold_session_request(holds, claim(kA)).kind, Kind::held_back);
  EXPECT_EQ(hold_session_request(holds, resize(kA)).kind, Kind::held_back);
  EXPECT_EQ(hold_session_request(holds, input(kB, "other")).kind, Kind::run_now);
  EXPECT_EQ(release_session_request(holds, kB).kind, Kind::idle);  // not held: nothing changes
  // The first claim ended: its queued input, then the second claim, which holds again.
  EXPECT_EQ(release_session_request(holds, kA).kind, Kind::run_now);
  EXPECT_EQ(release_session_request(holds, kA).kind, Kind::run_as_claim);
  ASSERT_TRUE(holds.held.contains(kA));
  // The second claim ended: the resize queued behind it, then the hold is gone.
  EXPECT_EQ(release_session_request(holds, kA).kind, Kind::run_now);
  EXPECT_EQ(release_session_request(holds, kA).kind, Kind::idle);
  EXPECT_TRUE(holds.held.empty());
}

}  // namespace
}  // namespace wendro::daemon::server
