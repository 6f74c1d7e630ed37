// Where a connection stands by its transport and peer, and what the router and the "/ws" route
// do with that: credential routes refused over plaintext from networks that are not allowed,
// the upgrade's own refusals, draining, and the pre-authentication limit.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/config/live_targets.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/http/tls/plaintext_refusal.hpp"
#include "daemon/server/http/pre_auth_limiter.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "daemon/server/ws/upgrade.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {
namespace ip = boost::asio::ip;

// Drives one request through the router on a loop of its own. The handler's coroutine reports
// through a future, and run() returns once nothing is left to do, so get() finds the answer ready.
// An exception thrown in the handler comes out of get() in the test.
Response answer(const Router& router, const Request& req) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, router.handle(req), boost::asio::use_future);
  io.run();
  return done.get();
}

std::vector<config::IpNetwork> networks(std::initializer_list<const char*> entries) {
  std::vector<config::IpNetwork> out;
  for (auto e : entries) out.push_back(*config::parse_network_entry(e));
  return out;
}

TEST(TransportClass, PlaintextPeersByNetwork) {
  const auto listed = networks({"10.0.0.0/8", "fd00::/16", "192.168.1.7"});
  // The last column serves three checks. These peers are all plaintext, so tls_or_loopback() can
  // be true only through loopback, and plaintext_not_loopback() is its exact opposite.
  const std::tuple<const char*, PlaintextClass, bool> cases[] = {
      {"127.0.0.1", PlaintextClass::loopback, true},
      {"127.8.9.10", PlaintextClass::loopback, true},
      {"::1", PlaintextClass::loopback, true},
      {"::ffff:127.0.0.1", PlaintextClass::loopback, true},
      {"10.1.2.3", PlaintextClass::listed_network, false},
      {"::ffff:10.1.2.3", PlaintextClass::listed_network, false},
      {"192.168.1.7", PlaintextClass::listed_network, false},
      {"192.168.1.8", PlaintextClass::refused, false},
      {"fd00::5", PlaintextClass::listed_network, false},
      {"fd01::5", PlaintextClass::refused, false},
      {"100.64.0.1", PlaintextClass::refused, false},
  };
  for (auto [peer, want, loopback] : cases) {
    auto t = plaintext_transport(ip::make_address(peer), 5000, listed);
    EXPECT_EQ(t.plaintext, want) << peer;
    EXPECT_EQ(t.loopback, loopback) << peer;
    EXPECT_EQ(t.tls_or_loopback(), loopback) << peer;
    EXPECT_EQ(t.plaintext_not_loopback(), !loopback) << peer;
    EXPECT_FALSE(t.peer->is_v6() && t.peer->to_v6().is_v4_mapped()) << peer;
  }
  EXPECT_EQ(classify_plaintext_peer(std::nullopt, listed), PlaintextClass::refused);
  EXPECT_EQ(plaintext_transport(ip::make_address("10.1.2.3"), 1, {}).plaintext, PlaintextClass::refused);
}

struct RouterCase : ::testing::Test {
  Router router = build_client_router(
      {.origins = std::make_shared<const AllowedOrigins>(), .identity_hex = "00", .config = nullptr, .draining = nullptr},
      {.ws = [](const Request& r, const Params&) -> boost::asio::awaitable<Response> {
         co_return Response::empty(r, status::ok);
       },
       .notifications = {},
       .metrics = {},
       .client_download = {},
       .azure_devops_plugin = {},
       .watch_api = {}});

  // Without a transport the request's pointer stays null, which the router has to tell apart from
  // a connection classified as refused.
  static Request get(std::string target, std::optional<ConnTransport> transport) {
    Request req;
    req.target = std::move(target);
    if (transport) req.transport = std::make_shared<ConnTransport>(*transport);
    return req;
  }
};

TEST_F(RouterCase, CredentialRoutesRefusePlaintextFromNetworksNotAllowed) {
  // Given in its mapped form on purpose: the notice compared below names the peer as plain
  // 203.0.113.9.
  const auto peer = ip::make_address("::ffff:203.0.113.9");
  const auto refused = plaintext_transport(peer, 4000, networks({"10.0.0.0/8"}));
  const auto listed = plaintext_transport(ip::make_address("10.9.9.9"), 4000, networks({"10.0.0.0/8"}));
  // The same peer as `refused`, with just the transport kind and class changed, so a different
  // answer can come from nothing but the encryption.
  ConnTransport tls = refused;
  tls.kind = TransportKind::tls_raw_key;
  tls.plaintext = PlaintextClass::encrypted;

  const char* credential[] = {"/ws", "/notifications", "/metrics", "/clients/cli/linux-x64", "/api/watch/v1/x/y"};
  for (auto path : credential) {
    auto res = answer(router, get(path, refused));
    EXPECT_EQ(res.status, status::forbidden) << path;
    EXPECT_EQ(res.body, plaintext_refusal_notice(ip::make_address("203.0.113.9"))) << path;
    // Checked as "not forbidden" because several of these routes have no handler behind them here,
    // and what they answer once past the refusal is not the point.
    EXPECT_NE(answer(router, get(path, listed)).status, status::forbidden) << path;
    EXPECT_NE(answer(router, get(path, tls)).status, status::forbidden) << path;
  }
  // These two carry no credentials, so the very peer refused above still gets an answer.
  for (auto path : {"/health", "/identify"}) EXPECT_EQ(answer(router, get(path, refused)).status, status::ok) << path;
  // No classification at all is refused everywhere.
  EXPECT_EQ(answer(router, get("/health", std::nullopt)).status, status::internal_server_error);
}

// A request for "/ws" from a loopback peer, so the plaintext rule cannot be what refuses it. The
// version is major times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
Request upgrade(std::initializer_list<std::pair<const char*, const char*>> fields, Method method = Method::get,
                unsigned version = 11) {
  Request req;
  req.method = method;
  req.version = version;
  req.target = "/ws";
  for (auto [n, v] : fields) req.fields.add(n, v);
  req.transport =
      std::make_shared<ConnTransport>(plaintext_transport(ip::make_address("127.0.0.1"), 1, {}));
  return req;
}

TEST(WsUpgrade, RequestChecks) {
  const std::pair<const char*, const char*> key{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="};
  const std::pair<const char*, const char*> v13{"Sec-WebSocket-Version", "13"};
  // A `want` of 0 means no refusal. The first row also shows that the Upgrade value is matched
  // without regard to case and that "Upgrade" is found inside a Connection list; the other rows
  // spoil one thing each, the method, the HTTP version or a header.
  struct Case {
    Request req;
    unsigned want;
  } cases[] = {
      {upgrade({{"Upgrade", "WebSocket"}, {"Connection", "keep-alive, Upgrade"}, key, v13}), 0},
      {upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, key, v13}, Method::post), 405},
      {upgrade({{"Connection", "upgrade"}, key, v13}), 400},
      {upgrade({{"Upgrade", "h2c"}, {"Connection", "upgrade"}, key, v13}), 400},
      {upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, key, v13}, Method::get, 10), 426},
      {upgrade({{"Upgrade", "websocket"}, key, v13}), 400},
      {upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, key, {"Sec-WebSocket-Version", "8"}}), 400},
      {upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, v13}), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade_request_status(c.req), c.want) << c.req.fields.list().size();
}

// A response that takes the connection over counts as 101 whatever its status field holds. The
// response dies on return, and with it the permit of an admitted upgrade.
unsigned route_status(const Handler& route, const Request& req) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, route(req, {}), boost::asio::use_future);
  io.run();
  auto res = done.get();
  return res.takeover ? 101 : res.status;
}

TEST(WsUpgrade, DrainingAndThePreAuthLimit) {
  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto limiter = PreAuthLimiter::create(3, 1, 2);
  auto route = websocket_upgrade_route({.draining = draining, .pre_auth = limiter, .context = nullptr});
  auto good = upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, {"Sec-WebSocket-Key", "a2V5"},
                       {"Sec-WebSocket-Version", "13"}});
  // Copies the good request and swaps the transport. Port 1 is the ":1" the log lines below end
  // their peers with.
  auto from = [&](const char* peer) {
    Request r = good;
    r.transport = std::make_shared<ConnTransport>(plaintext_transport(ip::make_address(peer), 1, {}));
    return r;
  };
  // Each admitted upgrade keeps its permit in the takeover it returns; these are dropped at
  // once, so hold the permits through the limiter's count instead.
  log::Capture logged;
  std::vector<std::expected<PreAuthPermit, PreAuthRefusal>> held;
  held.push_back(limiter->try_admit(ip::make_address("127.0.0.1")));
  held.push_back(limiter->try_admit(ip::make_address("127.0.0.1")));
  // Two loopback permits are open, so a third loopback connection is over its source's share.
  // Another address still fits as the third of three, and its permit is back before the next line
  // takes that last place for 10.0.0.2.
  EXPECT_EQ(route_status(route, from("127.0.0.1")), status::too_many_requests);
  EXPECT_EQ(route_status(route, from("10.0.0.1")), 101u);
  held.push_back(limiter->try_admit(ip::make_address("10.0.0.2")));
  EXPECT_EQ(route_status(route, from("10.0.0.3")), status::service_unavailable);
  // Destroying the permits gives the places back; the same loopback peer that got 429 above is now
  // admitted.
  held.clear();
  EXPECT_EQ(route_status(route, from("127.0.0.1")), 101u);
  // The route shares this flag and looks at it per request, so setting it takes effect without
  // building the route again.
  draining->store(true);
  EXPECT_EQ(route_status(route, from("::1")), status::service_unavailable);
  EXPECT_EQ(limiter->open_permits(), 0u);
  // Every refusal names its peer.
  const auto text = logged.text();
  EXPECT_NE(text.find(R"(connection rejected peer="127.0.0.1:1" limit="per-source")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(connection rejected peer="10.0.0.3:1" limit="node-wide")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(daemon is draining peer="[::1]:1")"), std::string::npos) << text;
}

// A client can open refused connections as fast as it likes: the warnings are held back to a
// few, and the next one written counts those it stands for.
TEST(WsUpgrade, RefusalWarningsAreThrottled) {
  // With 0 as the last argument the first loopback connection is already over its limit, so the
  // loop below needs no held permits.
  auto limiter = PreAuthLimiter::create(3, 1, 0);
  auto route = websocket_upgrade_route({.draining = nullptr, .pre_auth = limiter, .context = nullptr});
  auto req = upgrade({{"Upgrade", "websocket"}, {"Connection", "upgrade"}, {"Sec-WebSocket-Key", "a2V5"},
                      {"Sec-WebSocket-Version", "13"}});
  log::Capture logged;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(route_status(route, req), status::too_many_requests);
  std::size_t warnings = 0;
  // Adding the comparison's bool counts the matching lines. The upper bound shows the throttling,
  // the lower one that the refusals are not silent.
  for (const auto& line : logged.lines()) warnings += line.line.starts_with("pre-auth connection limit reached");
  EXPECT_LE(warnings, 10u) << logged.text();
  EXPECT_GE(warnings, 1u);
}

}  // namespace
}  // namespace wendro::daemon::server
