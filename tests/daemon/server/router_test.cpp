#include "daemon/server/router.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::server {
namespace {

TEST(BrowserOrigin, EntryNormalisation) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {" HTTPS://Example.COM/ ", "https://example.com"}, {"http://a.test:80", "http://a.test"},
      {"https://a.test:443", "https://a.test"},          {"https://a.test:8443", "https://a.test:8443"},
      {"http://a.test:443", "http://a.test:443"},        {"app+x.y-z://h", "app+x.y-z://h"},
  };
  for (auto [entry, want] : ok) {
    auto got = parse_browser_origin(entry);
    ASSERT_TRUE(got) << entry << ": " << got.error().to_string();
    EXPECT_EQ(*got, want);
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"*", "'*' would allow any website"},
      {" null ", "'null' would allow any website"},
      {"example.com", "expected scheme://host[:port]"},
      {"1http://x", "invalid scheme '1http'"},
      {"ht_tp://x", "invalid scheme 'ht_tp'"},
      {"https://x/path", "expected only a host and optional port after the scheme, no path"},
      {"https://x?q", "expected only a host and optional port after the scheme, no path"},
  };
  for (auto [entry, why] : bad) {
    auto got = parse_browser_origin(entry);
    ASSERT_FALSE(got) << entry;
    EXPECT_EQ(got.error().to_string(), why);
  }
  EXPECT_EQ(allowed_origins({}).get()->size(), 5u);
  std::vector<std::string> entries{"https://ok.test", "*", "https://ok.test/"};
  EXPECT_EQ(allowed_origins(entries)->size(), 6u);
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("info"));
    std::vector<std::string> entries{"https://ok.test"};
    RouterHandlersForTest();
    router_ = build_client_router({.origins = allowed_origins(entries),
                                   .identity_hex = std::string(64, 'a'),
                                   .display_name = [this] { return name_; },
                                   .draining = draining_},
                                  handlers_);
  }
  void TearDown() override { install_log_sinks({}, LogFilter::parse("off")); }
  void RouterHandlersForTest() {
    auto ok = [this](const Request& req, const std::vector<std::string>& params) {
      reached_++;
      last_params_ = params;
      Response r{http::status::ok, req.version()};
      r.body() = "handled";
      r.prepare_payload();
      return r;
    };
    handlers_.ws = ok;
    handlers_.metrics = ok;
    handlers_.client_download = ok;
    handlers_.watch_api = ok;
  }
  Response get(http::verb method, std::string target, std::vector<std::string> origins = {}) {
    Request req{method, target, 11};
    for (auto& o : origins) req.insert(http::field::origin, o);
    return router_.handle(req);
  }

  std::ostringstream log_;
  std::optional<std::string> name_ = "node-a";
  std::shared_ptr<std::atomic<bool>> draining_ = std::make_shared<std::atomic<bool>>(false);
  RouteHandlers handlers_;
  Router router_;
  int reached_ = 0;
  std::vector<std::string> last_params_;
};

TEST_F(RouterTest, HealthAndIdentify) {
  auto health = get(http::verb::get, "/health", {"https://evil.test"});
  EXPECT_EQ(health.result(), http::status::ok);
  EXPECT_EQ(health.body(), "ok");
  auto id = get(http::verb::get, "/identify?x=1");
  EXPECT_EQ(id.result(), http::status::ok);
  EXPECT_EQ(id.body(), "{\"identity\":\"" + std::string(64, 'a') + "\",\"name\":\"node-a\",\"version\":\"1.15.71\"}");
  EXPECT_EQ(id[http::field::content_type], "application/json");
  name_ = "quote\"d";
  EXPECT_NE(get(http::verb::get, "/identify").body().find("\"name\":\"quote\\\"d\""), std::string::npos);
  name_.reset();  // falls back to the host name
  EXPECT_EQ(get(http::verb::get, "/identify").body().find("\"name\":\"node-a\""), std::string::npos);
  auto head = get(http::verb::head, "/health");
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(head[http::field::content_length], "2");
}

TEST_F(RouterTest, MethodsAndUnknownPaths) {
  const std::tuple<http::verb, std::string, http::status, std::string> cases[] = {
      {http::verb::post, "/identify", http::status::method_not_allowed, "GET,HEAD"},
      {http::verb::get, "/plugin/azure-devops", http::status::method_not_allowed, "POST"},
      {http::verb::options, "/ws", http::status::method_not_allowed, "GET,HEAD"},
      {http::verb::get, "/nope", http::status::not_found, ""},
      {http::verb::get, "/clients/cli", http::status::not_found, ""},
      {http::verb::get, "/notifications", http::status::not_found, ""},  // no handler yet
  };
  for (const auto& [method, target, status, allow] : cases) {
    auto res = get(method, target);
    EXPECT_EQ(res.result(), status) << target;
    EXPECT_EQ(std::string(res[http::field::allow]), allow) << target;
    EXPECT_TRUE(res.body().empty());
  }
  EXPECT_EQ(get(http::verb::delete_, "/api/watch/v1/a/b/c").result(), http::status::ok);
  EXPECT_EQ(last_params_, std::vector<std::string>{"a/b/c"});
  EXPECT_EQ(get(http::verb::get, "/clients/cli/linux-x64").result(), http::status::ok);
  EXPECT_EQ(last_params_, (std::vector<std::string>{"cli", "linux-x64"}));
}

TEST_F(RouterTest, OriginGuard) {
  struct Case {
    std::vector<std::string> origins;
    bool passes;
  };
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
      reached_ = 0;
      auto res = get(http::verb::get, path, c.origins);
      EXPECT_EQ(res.result(), c.passes ? http::status::ok : http::status::forbidden)
          << path << " " << (c.origins.empty() ? "<none>" : c.origins[0]);
      EXPECT_EQ(reached_, c.passes ? 1 : 0);
      EXPECT_TRUE(c.passes || res.body().empty());
    }
  }
  log_.str("");
  get(http::verb::get, "/ws", {"null"});
  EXPECT_NE(log_.str().find("wendro_daemon::origin: refusing a request from a browser origin that is not allowed "
                            "origin=\"null\" path=\"/ws\""),
            std::string::npos)
      << log_.str();
}

TEST_F(RouterTest, CorsOnIdentify) {
  auto allowed = get(http::verb::get, "/identify", {"https://ok.test"});
  EXPECT_EQ(allowed[http::field::access_control_allow_origin], "https://ok.test");
  EXPECT_EQ(allowed[http::field::vary], "origin, access-control-request-method, access-control-request-headers");
  auto foreign = get(http::verb::get, "/identify", {"https://evil.test"});
  EXPECT_EQ(foreign.result(), http::status::ok);
  EXPECT_EQ(foreign.count(http::field::access_control_allow_origin), 0u);
  auto preflight = get(http::verb::options, "/notifications", {"https://ok.test"});
  EXPECT_EQ(preflight.result(), http::status::ok);
  EXPECT_EQ(preflight[http::field::access_control_allow_methods], "GET");
  EXPECT_EQ(preflight[http::field::access_control_allow_headers], "authorization");
  EXPECT_EQ(preflight[http::field::access_control_allow_origin], "https://ok.test");
  EXPECT_EQ(get(http::verb::options, "/notifications", {"https://evil.test"}).count(http::field::access_control_allow_origin), 0u);
}

TEST(RouterWs, StubRefusesWhileDraining) {
  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto router = build_client_router({.origins = allowed_origins({}), .identity_hex = "", .display_name = {}, .draining = draining});
  Request req{http::verb::get, "/ws", 11};
  EXPECT_EQ(router.handle(req).result(), http::status::not_implemented);
  draining->store(true);
  EXPECT_EQ(router.handle(req).result(), http::status::service_unavailable);
}

}  // namespace
}  // namespace wendro::daemon::server
