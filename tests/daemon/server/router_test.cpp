/*
 * Drives the client router in memory, without a socket: a built request goes through the router's
 * coroutine, and the status, headers and body that come back are compared. Origins are tested in
 * steps, from the normalising of configured entries, through the exact comparison with a header,
 * to the guard in front of the routes. The fixture's router has one configured origin and stub
 * handlers that count their calls and keep the path parameters, so a test can tell a refused
 * request from a served one. Config and the draining flag are shared with the router and can
 * change after it is built.
 */
#include "daemon/server/http/routes/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/http/routes/core_routes.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::server {
namespace {

// Runs one request to its end on an io_context of its own. The run must come before the get:
// nothing else drives the coroutine, so the future would never become ready. An exception thrown
// in the handler comes out of the get.
Response answer(const Router& router, const Request& req) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, router.handle(req), boost::asio::use_future);
  io.run();
  return done.get();
}

Request request(Method method, std::string target, const std::vector<std::string>& origins = {}) {
  Request req;
  req.transport = std::make_shared<ConnTransport>(plaintext_transport(boost::asio::ip::make_address("127.0.0.1"), 1, {}));
  req.method = method;
  req.target = std::move(target);
  // Added, not set, so two entries make two Origin fields, which the guard test needs.
  for (const auto& o : origins) req.fields.add("Origin", o);
  return req;
}

// A missing header reads as an empty string; where absence itself matters, the tests count the
// fields instead.
std::string field(const Response& res, std::string_view name) { return std::string(res.fields.get(name).value_or("")); }

TEST(BrowserOrigin, EntryNormalisation) {
  // Surrounding spaces and one final slash go, letters are lowered, and a port is dropped only
  // when it is the default of its own scheme: 80 goes from http and 443 from https, but http with
  // 443 keeps it.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {" HTTPS://Example.COM/ ", "https://example.com"}, {"http://a.test:80", "http://a.test"},
      {"https://a.test:443", "https://a.test"},          {"https://a.test:8443", "https://a.test:8443"},
      {"http://a.test:443", "http://a.test:443"},        {"app+x.y-z://h", "app+x.y-z://h"},
  };
  for (auto [entry, want] : ok) {
    auto got = normalize_origin(entry);
    ASSERT_TRUE(got) << entry << ": " << got.error().to_string();
    EXPECT_EQ(*got, want);
  }
  // The wildcard and null are refused after trimming, and null in either case, each with its own
  // reason. A scheme may not start with a digit or hold an underscore.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"*", "'*' would allow any website"},
      {" null ", "'null' would allow any website"},
      {"example.com", "expected scheme://host[:port]"},
      {"1http://x", "invalid scheme '1http'"},
      {"ht_tp://x", "invalid scheme 'ht_tp'"},
      {"https://x/path", "expected only a host and optional port after the scheme, no path"},
      {"https://x?q", "expected only a host and optional port after the scheme, no path"},
      {"https://user@x", "expected only a host and optional port after the scheme, no path"},
      {"https://a b", "expected only a host and optional port after the scheme, no path"},
      {"https://*.x", "expected only a host and optional port after the scheme, no path"},
      {"https:///", "expected only a host and optional port after the scheme, no path"},
      {"NULL", "'null' would allow any website"},
  };
  for (auto [entry, why] : bad) {
    auto got = normalize_origin(entry);
    ASSERT_FALSE(got) << entry;
    EXPECT_EQ(got.error().to_string(), why);
  }
  // Five origins are allowed with no entries configured. Below, the bad entry is skipped without
  // failing the rest, and the last one normalises to the same origin as the first, so three
  // entries add one: 5 + 1 = 6.
  EXPECT_EQ(allowed_origins({}).get()->size(), 5u);
  std::vector<std::string> entries{"https://ok.test", "*", "https://ok.test/"};
  EXPECT_EQ(allowed_origins(entries)->size(), 6u);
}

// The CORS test compares the header byte for byte: no trimming, no case folding.
TEST(BrowserOrigin, AllowedOnlyByteForByte) {
  // The set keeps its strings as given, without normalising: the entry with a final slash matches
  // only a header that has the slash too.
  AllowedOrigins set({"https://ok.test", "https://slash.test/", "https://\xC3\xA9.test"});
  const std::pair<std::string_view, bool> cases[] = {
      {"https://ok.test", true},      {"https://ok.test/", false},      {"https://slash.test", false},
      {"https://slash.test/", true},  {"https://OK.test", false},       {" https://ok.test", false},
      {"https://\xC3\xA9.test", false},  // bytes of 0x80 and above are refused before the set is asked
      {"", false},
  };
  for (auto [value, allowed] : cases) EXPECT_EQ(is_allowed_origin(set, value), allowed) << value;
  EXPECT_TRUE(is_allowed_origin(AllowedOrigins({""}), ""));
  EXPECT_FALSE(is_allowed_origin(AllowedOrigins(), "https://ok.test"));
}

// Builds a fresh router for each test; the counter, last parameters and log text start empty each
// time.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink writes into this fixture's own stream, so TearDown has to take it out before the
    // stream is destroyed.
    install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("info"));
    std::vector<std::string> entries{"https://ok.test"};
    RouterHandlersForTest();
    set_name("node-a");
    router_ = build_client_router({.origins = allowed_origins(entries),
                                   .identity_hex = std::string(64, 'a'),
                                   .config = config_,
                                   .draining = draining_},
                                  handlers_);
  }
  void TearDown() override { install_log_sinks({}, LogFilter::parse("off")); }
  // One stub stands behind four routes. The notifications handler is left unset on purpose of the
  // 404 case: a GET there finds no handler.
  void RouterHandlersForTest() {
    auto ok = [this](const Request& req, const Params& params) -> boost::asio::awaitable<Response> {
      reached_++;
      last_params_ = params;
      co_return Response::text(req, status::ok, "text/plain", "handled");
    };
    handlers_.ws = ok;
    handlers_.metrics = ok;
    handlers_.client_download = ok;
    handlers_.watch_api = ok;
  }
  // The snapshot is const, so the name is changed in a copy that then replaces it under the writer
  // mutex. The router reads the new name on the next request, without being rebuilt.
  void set_name(std::optional<std::string> name) {
    config::DaemonConfig next = *config_->snapshot();
    next.display_name = std::move(name);
    std::lock_guard lock(config_->writer_mutex());
    config_->replace(std::make_shared<const config::DaemonConfig>(std::move(next)));
  }
  Response get(Method method, std::string target, std::vector<std::string> origins = {}) {
    return answer(router_, request(method, std::move(target), origins));
  }

  std::ostringstream log_;
  std::shared_ptr<config::SharedConfig> config_ = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
  std::shared_ptr<std::atomic<bool>> draining_ = std::make_shared<std::atomic<bool>>(false);
  RouteHandlers handlers_;
  Router router_;
  int reached_ = 0;
  Params last_params_;
};

TEST_F(RouterTest, HealthAndIdentify) {
  // Health answers even a foreign origin, as the guard does not cover it.
  auto health = get(Method::get, "/health", {"https://evil.test"});
  EXPECT_EQ(health.status, status::ok);
  EXPECT_EQ(health.body, "ok");
  // The query is no part of the route match.
  auto id = get(Method::get, "/identify?x=1");
  EXPECT_EQ(id.status, status::ok);
  // The version is written out here and in the IdentifyBody test; a new version must change them
  // together.
  EXPECT_EQ(id.body, "{\"identity\":\"" + std::string(64, 'a') + "\",\"name\":\"node-a\",\"version\":\"1.15.71\"}");
  EXPECT_EQ(field(id, "content-type"), "application/json");
  set_name("quote\"d");
  EXPECT_NE(get(Method::get, "/identify").body.find("\"name\":\"quote\\\"d\""), std::string::npos);
  // The host name differs by machine, so the test can only check that the old name is gone.
  set_name(std::nullopt);  // falls back to the host name
  EXPECT_EQ(get(Method::get, "/identify").body.find("\"name\":\"node-a\""), std::string::npos);
  // HEAD sends no body but keeps the length GET would have: 2, for "ok".
  auto head = get(Method::head, "/health");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.head_length, 2u);
}

// The host name may hold any bytes; what "/identify" writes is valid UTF-8 JSON.
TEST(IdentifyBody, NamesAreEscapedAndCleaned) {
  // The cleaning happens in lossy_utf8, before identify_body is called. Each bad byte becomes one
  // replacement character of three bytes: C0 80 gives two, F5 80 80 80 gives four.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"tab\there", R"("tab\there")"},
      {text::lossy_utf8("a\xC0\x80z"), "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {text::lossy_utf8("\xF5\x80\x80\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [name, written] : cases)
    EXPECT_EQ(identify_body("k", name), R"({"identity":"k","name":)" + written + R"(,"version":"1.15.71"})") << name;
  // A missing name is written as a bare JSON null, not as a quoted text.
  EXPECT_EQ(identify_body("k", std::nullopt), R"({"identity":"k","name":null,"version":"1.15.71"})");
}

TEST_F(RouterTest, MethodsAndUnknownPaths) {
  // A known path with the wrong method gets 405 and an Allow list, where a GET route also offers
  // HEAD; an unknown path gets 404 and no Allow. The client download path needs both its segments,
  // so one alone is unknown.
  const std::tuple<Method, std::string, unsigned, std::string> cases[] = {
      {Method::post, "/identify", status::method_not_allowed, "GET,HEAD"},
      {Method::get, "/plugin/azure-devops", status::method_not_allowed, "POST"},
      {Method::options, "/ws", status::method_not_allowed, "GET,HEAD"},
      {Method::get, "/nope", status::not_found, ""},
      {Method::get, "/clients/cli", status::not_found, ""},
      {Method::get, "/notifications", status::not_found, ""},  // no handler yet
  };
  for (const auto& [method, target, code, allow] : cases) {
    auto res = get(method, target);
    EXPECT_EQ(res.status, code) << target;
    EXPECT_EQ(field(res, "Allow"), allow) << target;
    EXPECT_TRUE(res.body.empty());
  }
  // The watch route takes the whole rest of the path as one parameter, slashes included, and
  // accepts DELETE; the download route gives one parameter for each segment.
  EXPECT_EQ(get(Method::delete_, "/api/watch/v1/a/b/c").status, status::ok);
  EXPECT_EQ(last_params_, Params{"a/b/c"});
  EXPECT_EQ(get(Method::get, "/clients/cli/linux-x64").status, status::ok);
  EXPECT_EQ(last_params_, (Params{"cli", "linux-x64"}));
}

TEST_F(RouterTest, OriginGuard) {
  struct Case {
    std::vector<std::string> origins;
    bool passes;
  };
  // No Origin at all passes. Otherwise there must be exactly one, equal to an allowed origin: the
  // same good value twice is refused, and so is the explicit port 443, because only configured
  // entries are normalised, not headers.
  const Case cases[] = {
      {{}, true},
      {{"https://ok.test"}, true},
      {{"https://ok.test", "https://ok.test"}, false},
      {{"https://OK.test"}, false},
      {{"https://ok.test/"}, false},
      {{"https://ok.test:443"}, false},
      {{"null"}, false},
      {{""}, false},
      {{"https://ok.test\x7f"}, false},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/ws", "/metrics", "/clients/a/b"}) {
      // Reset for each request, so the count below shows whether this one reached its handler; a
      // refused request must not.
      reached_ = 0;
      auto res = get(Method::get, path, c.origins);
      EXPECT_EQ(res.status, c.passes ? status::ok : status::forbidden)
          << path << " " << (c.origins.empty() ? "<none>" : c.origins[0]);
      EXPECT_EQ(reached_, c.passes ? 1 : 0);
      EXPECT_TRUE(c.passes || res.body.empty());
    }
  }
}

// Each refusal warns, up to a few in a row; a flood of them (here 5,000, each with a 7 KB
// origin) writes a handful of lines, each origin cut short.
TEST_F(RouterTest, RefusedOriginWarningsAreThrottled) {
  get(Method::get, "/ws", {"null"});
  EXPECT_NE(log_.str().find("wendro_daemon::origin: refusing a request from a browser origin that is not allowed "
                            "origin=\"null\" path=\"/ws\""),
            std::string::npos)
      << log_.str();
  // The origin is 8 + 7000 + 5 = 7013 bytes, so 5,000 uncut warnings would take some 35 MB; the
  // limits below need both the throttle and the cut.
  const std::string huge = "https://" + std::string(7000, 'a') + ".test";
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(get(Method::get, "/metrics", {huge}).status, status::forbidden);
  auto text = log_.str();
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100) << text.substr(0, 2000);
  EXPECT_LT(text.size(), 100u * 1024);
}

TEST_F(RouterTest, CorsOnIdentify) {
  auto allowed = get(Method::get, "/identify", {"https://ok.test"});
  EXPECT_EQ(field(allowed, "Access-Control-Allow-Origin"), "https://ok.test");
  EXPECT_EQ(field(allowed, "Vary"), "origin, access-control-request-method, access-control-request-headers");
  // A foreign origin still gets its 200; without the allow header, the browser keeps the answer
  // from the page.
  auto foreign = get(Method::get, "/identify", {"https://evil.test"});
  EXPECT_EQ(foreign.status, status::ok);
  EXPECT_EQ(foreign.fields.count("Access-Control-Allow-Origin"), 0u);
  // The preflight is answered although this fixture has no notifications handler, so it does not
  // depend on the route's own handler.
  auto preflight = get(Method::options, "/notifications", {"https://ok.test"});
  EXPECT_EQ(preflight.status, status::ok);
  EXPECT_EQ(field(preflight, "Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(field(preflight, "Access-Control-Allow-Headers"), "authorization");
  EXPECT_EQ(field(preflight, "Access-Control-Allow-Origin"), "https://ok.test");
  EXPECT_EQ(get(Method::options, "/notifications", {"https://evil.test"}).fields.count("Access-Control-Allow-Origin"), 0u);
}

// With no handlers given, the socket route answers 501. The flag is shared by pointer, so setting
// it turns the same router's next answer into 503.
TEST(RouterWs, StubRefusesWhileDraining) {
  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto router = build_client_router({.origins = allowed_origins({}), .identity_hex = "", .config = {}, .draining = draining});
  auto req = request(Method::get, "/ws");
  EXPECT_EQ(answer(router, req).status, status::not_implemented);
  draining->store(true);
  EXPECT_EQ(answer(router, req).status, status::service_unavailable);
}

}  // namespace
}  // namespace wendro::daemon::server
