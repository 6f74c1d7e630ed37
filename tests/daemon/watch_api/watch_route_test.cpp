// What a watch request names and what it must carry: routes, hosts, content types, timestamps
// and nonces.

#include "daemon/watch_api/route.hpp"

#include <gtest/gtest.h>

#include "daemon/watch_api/pipeline.hpp"

namespace wendro::daemon::watch_api {
namespace {

using M = server::Method;
constexpr std::string_view kId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

struct RouteCase {
  M method;
  std::string path;
  std::string expected;  // the route's debug form, or "status message"
};

TEST(WatchRoute, PathsAndMethods) {
  const std::string id(kId);
  const std::vector<RouteCase> cases = {
      {M::get, "/api/watch/v1/health", "Health"},
      {M::get, "/api/watch/v1/overview", "Overview"},
      {M::post, "/api/watch/v1/transcribe", "Transcribe"},
      {M::get, "/api/watch/v1/agents/" + id + "/pending", "Pending(" + id + ")"},
      {M::post, "/api/watch/v1/agents/1B4E28BA2FA111D2883F0016D3CCA427/approve", "Approve(" + id + ")"},
      {M::post, "/api/watch/v1/agents/{" + id + "}/message", "Message(" + id + ")"},
      {M::get, "/api/watch/v1/terminals/" + id + "/screen", "Screen(" + id + ")"},
      {M::post, "/api/watch/v1/terminals/" + id + "/input", "TerminalInput(" + id + ")"},
      {M::get, "/api/watch/v1/health/", "404 no such route"},
      {M::get, "/api/watch/v1//health", "404 no such route"},
      {M::get, "/api/watch/v1/%68ealth", "404 no such route"},
      {M::get, "/api/watch/v1/agents/" + id, "404 no such route"},
      {M::get, "/api/watch/v1/agents/" + id + "/screen", "404 no such route"},
      {M::get, "/api/watch/v1/terminals/" + id + "/pending", "404 no such route"},
      {M::get, "/api/watch/v1/agents/nope/pending", "400 invalid agent id"},
      {M::get, "/api/watch/v1/terminals/nope/whatever", "400 invalid terminal id"},
      {M::post, "/api/watch/v1/overview", "405 wrong method for this route"},
      {M::get, "/api/watch/v1/terminals/" + id + "/input", "405 wrong method for this route"},
      {M::post, "/api/watch/v1/nothing", "404 no such route"},
  };
  for (const auto& c : cases) {
    auto routed = route_watch_request(c.method, c.path);
    std::string got;
    if (auto* route = std::get_if<WatchRoute>(&routed)) {
      got = describe_route(*route);
    } else {
      const auto& reply = std::get<WatchReply>(routed);
      auto message = reply.body.substr(reply.body.find("\"message\":\"") + 11);
      got = std::to_string(reply.status) + " " + message.substr(0, message.size() - 2);
    }
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(WatchRoute, HostCheck) {
  const std::vector<std::string> names = {"devbox"};
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {"LOCALHOST:8080", true}, {"127.0.0.1", true},      {"192.168.1.20:7000", true}, {"[::1]:8443", true},
      {"[fe80::1]", true},      {"devbox.local.", true},  {"DevBox", true},            {"box.tail1234.ts.net", true},
      {"example.com", false},   {"devbox.example", false}, {"[not-v6]", false},        {"[::1]:80x", false},
      {".ts.net", false},       {"", false},              {std::nullopt, false},
  };
  for (const auto& [host, allowed] : cases)
    EXPECT_EQ(watch_host_allowed(host, names), allowed) << host.value_or("(none)");
}

TEST(WatchRoute, ContentTypes) {
  using K = WatchRouteKind;
  EXPECT_TRUE(watch_content_type_ok(K::Approve, " Application/JSON ; charset=utf-8"));
  EXPECT_FALSE(watch_content_type_ok(K::Approve, "text/plain"));
  EXPECT_FALSE(watch_content_type_ok(K::Message, std::nullopt));
  EXPECT_TRUE(watch_content_type_ok(K::Transcribe, "audio/opus"));
  EXPECT_FALSE(watch_content_type_ok(K::Transcribe, "application/json"));
  EXPECT_TRUE(watch_content_type_ok(K::Overview, std::nullopt));
  EXPECT_TRUE(watch_content_type_ok(K::Screen, "text/plain"));
  EXPECT_EQ(route_body_limit(K::Transcribe), 1048576u);
  EXPECT_EQ(route_body_limit(K::TerminalInput), 65536u);
}

TEST(WatchRoute, TimestampsAndNonces) {
  EXPECT_EQ(parse_watch_timestamp("1735000000000"), 1735000000000);
  EXPECT_EQ(parse_watch_timestamp("+5"), 5);
  EXPECT_EQ(parse_watch_timestamp("-5"), -5);
  EXPECT_EQ(parse_watch_timestamp("0001735000000000"), 1735000000000);  // 16 characters
  for (std::string_view bad : {"00001735000000000", "", "+", "12a", " 12", "1.5", "--1"})
    EXPECT_FALSE(parse_watch_timestamp(bad)) << bad;
  EXPECT_TRUE(is_valid_watch_nonce("AAAAAAAAAAAAAAAAAAAAAA"));           // 16 bytes
  EXPECT_FALSE(is_valid_watch_nonce("AAAAAAAAAAAAAAAAAAAA"));            // 15 bytes
  EXPECT_FALSE(is_valid_watch_nonce("AAAAAAAAAAAAAAAAAAAAAA=="));        // padding
  EXPECT_TRUE(is_valid_watch_nonce(std::string(86, 'A')));               // 64 bytes
  EXPECT_FALSE(is_valid_watch_nonce(std::string(88, 'A')));              // 66 bytes
}

}  // namespace
}  // namespace wendro::daemon::watch_api
