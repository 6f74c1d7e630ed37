// The terminal input runner: input in arrival order, claims beside it with their session's
// input held back until they finished, and every claim answered with its result.
#include "daemon/server/input_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"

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

ServerMessage updated(const Uuid& s, std::optional<std::string> claim_id) {
  SessionInfo info;
  info.id = s;
  info.claim_id = std::move(claim_id);
  return ServerMessage::make(server_message::SessionUpdated{info});
}

// Records what was served and sent, in order; a claim takes a while.
struct Probe {
  asio::io_context io;
  std::vector<std::string> events;
  std::vector<ServerMessage> claim_replies = {updated(kA, "conn")};

  void run(std::vector<ClientMessage> requests) {
    auto queue = std::make_shared<AsyncQueue<InputItem>>();
    for (auto& r : requests) queue->try_push(InputItem{std::move(r)});
    InputRunnerHooks hooks;
    hooks.connection_id = "conn";
    hooks.serve = [this](ClientMessage r) -> asio::awaitable<bool> {
      const auto session = *input_session_key(r);
      const auto* text = r.get<client_message::SendInput>();
      events.push_back("serve " + tag(session) + (text ? " " + text->input : std::string(" resize")));
      co_return true;
    };
    hooks.claim = [this](ClientMessage r) -> asio::awaitable<std::vector<ServerMessage>> {
      events.push_back("claim " + tag(*input_session_key(r)));
      asio::steady_timer t(io, 30ms);
      co_await t.async_wait(asio::use_awaitable);
      co_return claim_replies;
    };
    hooks.send = [this](ServerMessage m) -> asio::awaitable<bool> {
      events.push_back("send " + std::string(m.tag()));
      co_return true;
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
       {"claim A", "serve B free", "send session_updated", "send claim_result", "serve A held"}},
      {"a second claim waits for the first",
       {claim(kA), claim(kA), input(kA, "after")},
       {"claim A", "send session_updated", "send claim_result", "claim A", "send session_updated", "send claim_result",
        "serve A after"}},
  };
  for (auto& c : cases) {
    Probe p;
    p.run(std::move(c.requests));
    EXPECT_EQ(p.events, c.events) << c.name;
  }
}

TEST(InputRunner, ClaimReplies) {
  struct Case {
    const char* name;
    std::vector<ServerMessage> replies;
    std::vector<std::string> tags;
    bool granted;
    std::optional<std::string> error;
  } cases[] = {
      {"granted", {updated(kA, "conn")}, {"session_updated", "claim_result"}, true, std::nullopt},
      {"held by another", {updated(kA, "other")}, {"session_updated", "claim_result"}, false, std::nullopt},
      {"the last update decides", {updated(kA, "other"), updated(kB, "conn"), updated(kA, "conn")},
       {"session_updated", "session_updated", "session_updated", "claim_result"}, true, std::nullopt},
      {"an error becomes the result's text", {ServerMessage::make(server_message::Error{"claim refused"})},
       {"claim_result"}, false, "claim refused"},
      {"no replies", {}, {"claim_result"}, false, "the session owner did not answer"},
      {"an unknown session", {ServerMessage::make(server_message::SessionUnknown{kA})},
       {"session_unknown", "claim_result"}, false, "session " + kA.to_string() + " not found"},
      {"an update of another session only", {updated(kB, "conn")}, {"session_updated", "claim_result"}, false,
       "the session owner did not answer"},
  };
  for (auto& c : cases) {
    auto shaped = shape_claim_replies(kA, "conn", std::move(c.replies));
    std::vector<std::string> tags;
    for (const auto& m : shaped) tags.emplace_back(m.tag());
    EXPECT_EQ(tags, c.tags) << c.name;
    const auto* result = shaped.back().get<server_message::ClaimResult>();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->session_id, kA);
    EXPECT_EQ(result->granted, c.granted) << c.name;
    EXPECT_EQ(result->error, c.error) << c.name;
  }
}

TEST(InputRunner, AClosedChannelDropsHeldInput) {
  Probe p;
  auto queue = std::make_shared<AsyncQueue<InputItem>>();
  queue->try_push(InputItem{claim(kA)});
  queue->try_push(InputItem{input(kA, "held")});
  InputRunnerHooks hooks;
  hooks.connection_id = "conn";
  hooks.serve = [&](ClientMessage) -> asio::awaitable<bool> {
    p.events.push_back("serve");
    co_return true;
  };
  hooks.claim = [&](ClientMessage) -> asio::awaitable<std::vector<ServerMessage>> {
    asio::steady_timer t(p.io, 50ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return std::vector<ServerMessage>{};
  };
  hooks.send = [&](ServerMessage m) -> asio::awaitable<bool> {
    p.events.push_back(std::string(m.tag()));
    co_return true;
  };
  asio::co_spawn(p.io, run_input_requests(queue, std::move(hooks)), asio::detached);
  asio::steady_timer closer(p.io, 10ms);
  closer.async_wait([queue](auto) { queue->close(); });
  p.io.run();
  // The claim still answers; the input held back behind it is never served.
  EXPECT_EQ(p.events, (std::vector<std::string>{"claim_result"}));
}

}  // namespace
}  // namespace wendro::daemon::server
