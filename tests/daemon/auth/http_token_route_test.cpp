// The token check in front of a served route, as curl sees it: what reaches the route, which
// refusals come back with which status, and that every refusal has an empty body.

#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "daemon/auth/http_token.hpp"
#include "daemon/config/live_targets.hpp"
#include "tests/daemon/auth/auth_fixture.hpp"
#include "tests/daemon/server/server_fixture.hpp"

namespace wendro::daemon {
namespace {

struct Curled {
  int status = 0;  // the HTTP status, 0 when curl failed
  std::string body;
};

// One GET with curl; `header` is sent as an extra header line when given.
Curled curl_get(std::uint16_t port, std::string_view path, std::optional<std::string> header) {
  std::string command = "curl -s -w '\\n%{http_code}' ";
  if (header) command += "-H '" + *header + "' ";
  command += "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) return {};
  auto cut = out.rfind('\n');
  return {std::stoi(out.substr(cut + 1)), out.substr(0, cut)};
}

class HttpTokenRoute : public testing::ServerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v curl > /dev/null 2>&1"), 0) << "curl is not installed (scripts/install-deps.sh installs it)";
    ServerTest::SetUp();
    services_ = std::shared_ptr<const AuthServices>(&auth_.services, [](const AuthServices*) {});
    server::Handler metrics = [](const server::Request& req, const server::Params&) -> boost::asio::awaitable<server::Response> {
      co_return server::Response::text(req, 200, "text/plain", "metrics body");
    };
    // "/notifications" has no handler on this build: wrapped, it stays unserved.
    start(testing::router_with({.notifications = require_http_token(services_, {}),
                                .metrics = require_http_token(services_, std::move(metrics))}));
  }
  testing::AuthFixture auth_;
  std::shared_ptr<const AuthServices> services_;
};

TEST_F(HttpTokenRoute, OnlyTheTokenReachesTheRouteAndRefusalsAreBare) {
  const std::string admin(testing::kAdminToken);
  const std::string failure = R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"invalid_token"})";
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> header;
    int status;
    const char* body;
    const char* audit;  // the audit line it adds, or nullptr
  };
  const Case cases[] = {
      {"no header", "/metrics", std::nullopt, 401, "", nullptr},
      {"wrong token", "/metrics", "Authorization: Bearer nope", 401, "", failure.c_str()},
      {"admin token with Bearer", "/metrics", "Authorization: Bearer " + admin, 200, "metrics body", nullptr},
      {"admin token bare", "/metrics", "Authorization: " + admin, 200, "metrics body", nullptr},
      {"foreign browser origin", "/metrics", "Origin: https://elsewhere.example", 403, "", nullptr},
      {"unserved route", "/notifications", std::nullopt, 404, "", nullptr},
  };
  for (const Case& c : cases) {
    const auto before = auth_.audit_lines().size();
    auto got = curl_get(port(), c.path, c.header);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    auto lines = auth_.audit_lines();
    ASSERT_EQ(lines.size(), before + (c.audit ? 1 : 0)) << c.name;
    if (c.audit) {
      EXPECT_EQ(testing::AuthFixture::event_of(lines.back()), c.audit) << c.name;
    }
  }
}

// Ten wrong tokens block the address for wrong tokens, told why; the right one still passes.
TEST_F(HttpTokenRoute, TenWrongTokensBlockTheAddressForWrongTokensOnly) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(curl_get(port(), "/metrics", "Authorization: wrong").status, 401);
  auto blocked = curl_get(port(), "/metrics", "Authorization: wrong");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_TRUE(blocked.body.starts_with("too many failed sign-ins from this address; try again in ")) << blocked.body;
  bool audited = false;
  for (const auto& line : auth_.audit_lines())
    audited |= testing::AuthFixture::event_of(line) == R"("event":"auth_rate_limited","peer_ip":"127.0.0.1"})";
  EXPECT_TRUE(audited);
  auto right = curl_get(port(), "/metrics", "Authorization: Bearer " + std::string(testing::kAdminToken));
  EXPECT_NE(right.status, 429) << "a lockout never refuses the right token";
  EXPECT_NE(right.status, 401);
}

}  // namespace
}  // namespace wendro::daemon
