// POST /plugin/azure-devops: the token of a live grant, the call's body, the account that
// covers the organization, and what the account service answered, each as the plugin sees it.

#include "daemon/plugins/api_route.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::daemon::plugins {
namespace {

namespace asio = boost::asio;
using Account = AzureDevopsAccess::Account;

// Posts calls to the plugin route and compares the HTTP status and body. SetUp grants kToken to
// the plugin "fixture", and the two callbacks in access_ stand between the route and the accounts:
// they hand out accounts_, record the request in sent_ and return answer_. A test steers the route
// by changing these members between posts, since the callbacks read them at the time of each call.
const std::string kToken(64, 'a');

// Runs the route to its end on a loop of its own. The request and the parameters are named locals
// that outlive the coroutine, which may keep references to them.
server::Response post(const server::Handler& route, std::optional<std::string> authorization, std::string body) {
  server::Request request;
  request.method = server::Method::post;
  request.target = "/plugin/azure-devops";
  if (authorization) request.fields.set("Authorization", *authorization);
  request.body = std::move(body);
  asio::io_context io;
  std::optional<server::Response> out;
  const server::Params params;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await route(request, params); }, asio::detached);
  io.run();
  return std::move(*out);
}

class PluginApiRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry gets no database and no config: these tests need it only for its grants.
    registry_ = std::make_shared<PluginRegistry>(Uuid::v4(), nullptr, nullptr, "/nonexistent");
    registry_->add_api_grant({kToken, "fixture", {PluginAccountKind::AzureDevops}});
    access_.accounts = [this] { return accounts_; };
    access_.call = [this](ClientMessage request) -> asio::awaitable<ServerMessage> {
      // A message of another kind clears sent_, so a value there shows that the last call was a
      // plugin request.
      sent_ = request.get<client_message::AzureDevopsPluginRequest>() ? std::optional(*request.get<client_message::AzureDevopsPluginRequest>())
                                                                       : std::nullopt;
      co_return answer_;
    };
  }
  server::Handler route() { return azure_devops_plugin_route(registry_, access_); }

  std::shared_ptr<PluginRegistry> registry_;
  AzureDevopsAccess access_;
  std::vector<Account> accounts_;
  // The default answer is a 404 from the service, which keeps its status apart from the route's
  // own 200.
  ServerMessage answer_ = ServerMessage::make(server_message::AzureDevopsPluginResponse{.status = 404, .body = {}, .error = std::nullopt});
  std::optional<client_message::AzureDevopsPluginRequest> sent_;
};

constexpr const char* kCall = R"({"org":"x","method":"GET","path":"/_apis/projects"})";

TEST_F(PluginApiRoute, RefusalsCarryTheirStatusAndText) {
  // The cases follow the order of the checks. The token comes first: a bad token with a broken
  // body is 401, not 400. The body comes next, and only a valid call gets as far as the search for
  // an account, which fails because accounts_ is empty.
  const struct {
    const char* name;
    std::optional<std::string> authorization;
    std::string body;
    unsigned status;
    std::string body_start;
  } cases[] = {
      {"no header", std::nullopt, kCall, 401, R"({"error":"not a running plugin's token"})"},
      {"another case", "bearer " + kToken, kCall, 401, R"({"error":"not a running plugin's token"})"},
      {"a wrong token", "Bearer " + std::string(64, 'b'), kCall, 401, R"({"error":"not a running plugin's token"})"},
      {"a bad token and a bad body", "Bearer x", "{", 401, R"({"error":"not a running plugin's token"})"},
      {"no method", "Bearer " + kToken, R"({"org":"x","path":"/p"})", 400, R"({"error":"invalid call: )"},
      {"no account", "Bearer " + kToken, kCall, 404,
       R"({"error":"no Azure DevOps account covers organization 'x': add one in Settings > Azure DevOps"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post(route(), c.authorization, c.body);
    EXPECT_EQ(reply.status, c.status);
    // Only the start is compared, because the text after "invalid call: " depends on the parser.
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
  }
  // None of the refused calls reached the account service.
  EXPECT_FALSE(sent_);
}

TEST_F(PluginApiRoute, ACallGoesThroughTheCoveringAccountAsTheGrantsPlugin) {
  // The account lists "X" and the call names "x": letter case does not matter.
  accounts_ = {Account{.id = Uuid::v4(), .organizations = {"X"}, .serves_plugins = true, .found = {}}};
  auto reply = post(route(), "Bearer " + kToken, R"({"org":"x","method":"GET","path":"/_apis/projects","plugin_id":"other"})");
  // Unknown keys are refused: the caller cannot name another plugin.
  EXPECT_EQ(reply.status, 400u);
  reply = post(route(), "Bearer " + kToken, kCall);
  EXPECT_EQ(reply.status, 200u);
  // The service's 404 travels inside the body while the HTTP status is 200, so a plugin can tell
  // the service's answer from a refusal by the route.
  EXPECT_EQ(reply.body, R"({"body":null,"error":null,"status":404})");
  ASSERT_TRUE(sent_);
  // The plugin id comes from the grant behind the token, not from the call.
  EXPECT_EQ(sent_->plugin_id, "fixture");
  EXPECT_EQ(sent_->account_id, accounts_[0].id);

  // An error reported by the account service becomes 502, and a message kind the route does not
  // expect becomes 500.
  answer_ = ServerMessage::make(server_message::AzureDevopsError{.account_id = std::nullopt, .request_id = std::nullopt,
                                                                 .message = "Azure DevOps path must start with /"});
  EXPECT_EQ(post(route(), "Bearer " + kToken, kCall).status, 502u);
  answer_ = ServerMessage::make(server_message::Error{"odd"});
  EXPECT_EQ(post(route(), "Bearer " + kToken, kCall).status, 500u);

  // The grant is looked up on each request, so the same token is refused as soon as the grant is
  // removed.
  registry_->remove_api_grant(kToken);
  EXPECT_EQ(post(route(), "Bearer " + kToken, kCall).status, 401u) << "a run that ended";
}

TEST(PluginApiAccounts, ConfiguredListsFirstThenWhatPollsFound) {
  const Uuid a = Uuid::v4(), b = Uuid::v4(), c = Uuid::v4(), factory = Uuid::v4();
  // The fields are the id, the configured organizations, whether it serves plugins, and what was
  // found. The factory account comes first and lists "x", but does not serve plugins, so the
  // choice falls on a. "y" is known only from what was found for b.
  const std::vector<Account> one_open{{factory, {"x"}, false, {}}, {a, {"X"}, true, {}}, {b, {}, true, {"y"}}};
  EXPECT_EQ(choose_azure_devops_account(one_open, "x"), a) << "letter case aside; a factory account never serves";
  EXPECT_EQ(choose_azure_devops_account(one_open, "y"), b);
  EXPECT_EQ(choose_azure_devops_account(one_open, "z"), b) << "the only account without organizations";
  const std::vector<Account> two_open{{b, {}, true, {}}, {c, {}, true, {}}};
  // Two accounts without organizations could both cover "z", so none is chosen instead of
  // guessing.
  EXPECT_EQ(choose_azure_devops_account(two_open, "z"), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon::plugins
