// The node-bound plugin requests are served on the node they name: here when that is this node,
// when none is named or on a standalone daemon; else forwarded, with the peer's last reply
// relayed and each failure of the way a `plugin_error` naming the plugin.

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/plugins/handlers/requests.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/plugins.hpp"

namespace wendro::daemon::plugins {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Stands in for the link to the cluster: a forward returns the canned answer and leaves behind
// what it was asked, so a test can check both the routing decision and how the answer is turned
// into a reply.
class FakePeers : public server::PeerForwarder {
 public:
  FakePeers(Uuid self, Result<std::string> answer) : self_(self), answer_(std::move(answer)) {}
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                       std::chrono::seconds timeout) override {
    node_ = node;
    sent_ = std::move(request_json);
    timeout_ = timeout;
    // There is no suspension before this, so a forward finishes at once and the `node` reference
    // is not used after the caller could have let it go.
    co_return answer_;
  }
  // This is the id a request's node is compared with; naming any other id makes the request one
  // for a peer.
  std::optional<Uuid> local_node() const override { return self_; }

  Uuid self_;
  Result<std::string> answer_;
  // Empty until the first forward and never reset, so an empty value after several requests proves
  // that none of them was forwarded.
  std::optional<Uuid> node_;
  std::string sent_;
  std::chrono::seconds timeout_{0};
};

// Runs one request to its end on a private loop and returns the reply. `run()` returns when the
// loop has no work left, and only then is `out` read, so the references captured below stay valid
// for the whole call.
ServerMessage serve(const PluginServices& services, ClientMessage request) {
  asio::io_context io;
  std::optional<ServerMessage> out;
  // The lambda is handed over uncalled, so co_spawn keeps it, and with it the captures, for as
  // long as its coroutine runs. Calling it here would leave the coroutine with the captures of a
  // destroyed temporary.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await handle_plugin_request(services, request); }, asio::detached);
  io.run();
  return std::move(*out);
}

TEST(PluginRequestRouting, AnotherNodeGetsTheRequestAndItsLastReplyComesBack) {
  const Uuid self = Uuid::v4(), other = Uuid::v4();
  auto registry = std::make_shared<PluginRegistry>(self, nullptr, nullptr, "/nonexistent");
  const ClientMessage for_other = ClientMessage::make(cm::GetPluginLog{"p", other});
  // Each row pairs what the peer link returns with what the client must see. Of the two logs "one"
  // and "two" only "two" may arrive; the other rows give an empty list, broken JSON and a failed
  // link, each with its own error text.
  const struct {
    const char* name;
    Result<std::string> answer;
    std::string want;  // the relayed log text, or the error message
  } cases[] = {
      {"two replies: the second", std::string(R"([{"type":"plugin_log","node_id":"n","plugin_id":"p","text":"one"},)"
                                              R"({"type":"plugin_log","node_id":"n","plugin_id":"p","text":"two"}])"),
       "two"},
      {"no reply", std::string("[]"), "peer returned no message"},
      {"not a list", std::string("{"), "invalid response from peer: "},
      {"unreachable", fail("link down"), "failed to reach peer node: link down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peers = std::make_shared<FakePeers>(self, c.answer);
    auto reply = serve({.registry = registry, .cluster = peers}, for_other);
    EXPECT_EQ(peers->node_, other);
    // Checked for failing answers as well: the handler passes the same limit whatever comes back.
    EXPECT_EQ(peers->timeout_, std::chrono::seconds(310));
    // The branch follows the reply's kind, not the row. A mix-up still fails: a log in an error
    // row has the wrong text, and an error in the first row does not start with "two".
    if (const auto* log = reply.get<sm::PluginLog>()) {
      EXPECT_EQ(log->text, c.want);
      continue;
    }
    const auto* error = reply.get<sm::PluginError>();
    ASSERT_NE(error, nullptr) << reply.name();
    // Compared by its start because the row for broken JSON gives only the fixed part of the
    // message, up to the colon.
    EXPECT_TRUE(error->message.starts_with(c.want)) << error->message;
    // None of the failing answers contains a plugin id, so the "p" here can only come from the
    // request.
    EXPECT_EQ(error->plugin_id, "p");
  }
}

// The fake peer would answer with an empty list, which the routing turns into a `PluginError`.
// Getting a `PluginStatus` therefore shows that the request was served here.
TEST(PluginRequestRouting, ThisNodeNoNodeAndAStandaloneDaemonServeHere) {
  const Uuid self = Uuid::v4(), other = Uuid::v4();
  auto registry = std::make_shared<PluginRegistry>(self, nullptr, nullptr, "/nonexistent");
  auto peers = std::make_shared<FakePeers>(self, std::string("[]"));
  for (auto named : {std::optional<Uuid>(self), std::optional<Uuid>()}) {
    auto reply = serve({.registry = registry, .cluster = peers}, ClientMessage::make(cm::GetPluginStatus{named}));
    ASSERT_NE(reply.get<sm::PluginStatus>(), nullptr) << reply.name();
    // The reply carries this node's id even in the round where the request named none.
    EXPECT_EQ(reply.get<sm::PluginStatus>()->node_id, self.to_string());
  }
  // One check after the loop covers both rounds, since a forward in either would have left its
  // node behind.
  EXPECT_FALSE(peers->node_);
  // Standalone, whatever node is named.
  auto reply = serve({.registry = registry, .cluster = nullptr}, ClientMessage::make(cm::GetPluginStatus{other}));
  ASSERT_NE(reply.get<sm::PluginStatus>(), nullptr) << reply.name();
  EXPECT_TRUE(reply.get<sm::PluginStatus>()->items.empty());
}

// The services hold a registry but no database. The list request names no plugin, so its error has
// no plugin id, while the removal's error repeats the "p" it was asked for.
TEST(PluginRequestRouting, RecordKindsNeedTheDatabase) {
  auto registry = std::make_shared<PluginRegistry>(Uuid::v4(), nullptr, nullptr, "/nonexistent");
  auto listed = serve({.registry = registry}, ClientMessage::of(ClientMessageKind::ListPlugins));
  ASSERT_NE(listed.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(listed.get<sm::PluginError>()->message, "no database on this node");
  EXPECT_FALSE(listed.get<sm::PluginError>()->plugin_id);
  auto removed = serve({.registry = registry}, ClientMessage::make(cm::RemovePlugin{"p"}));
  ASSERT_NE(removed.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(removed.get<sm::PluginError>()->plugin_id, "p");
}

// What a peer forwards goes through the table's handler with the peer named: the records are
// never read or changed that way, the node kinds are served here.
TEST(PluginRequestRouting, APeersForwardedRecordRequestIsRefusedAndANodeRequestServed) {
  const Uuid self = Uuid::v4(), peer = Uuid::v4();
  auto services = std::make_shared<const PluginServices>(PluginServices{
      .registry = std::make_shared<PluginRegistry>(self, nullptr, nullptr, "/nonexistent"),
      .cluster = std::make_shared<FakePeers>(self, std::string("[]"))});
  server::HandlerTable table;
  add_plugin_handlers(table, services);
  // Plays a request as if `peer` had sent it: the handler is looked up by kind as for a
  // connection, and the third argument of `collect_handler_replies` marks where it came from. The
  // replies come back as JSON texts.
  auto forwarded = [&](ClientMessage request) {
    asio::io_context io;
    std::vector<std::string> texts;
    const server::RequestHandler* handler = table.find(request.kind);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto replies = server::collect_handler_replies(*handler, request, peer);
      // An awaitable can only be moved, so a named one has to be moved into `co_await`.
      texts = co_await std::move(replies);
    }, asio::detached);
    io.run();
    EXPECT_EQ(texts.size(), 1u);
    // The check above reports a missing reply but does not stop the lambda, so an empty list must
    // not be indexed here.
    return read_server_message(texts.empty() ? std::string("{}") : texts[0]).value();
  };
  struct Case {
    ClientMessage request;
    std::optional<std::string> plugin_id;
  };
  // These services have no database either. Seeing the refusal to forward instead of "no database
  // on this node" shows that the peer is checked first.
  for (auto& c : std::vector<Case>{{ClientMessage::of(ClientMessageKind::ListPlugins), std::nullopt},
                                   {ClientMessage::make(cm::RemovePlugin{"p"}), "p"}}) {
    auto reply = forwarded(c.request);
    const auto* error = reply.get<sm::PluginError>();
    ASSERT_NE(error, nullptr) << reply.name();
    EXPECT_EQ(error->message, "plugin list requests are not forwarded");
    EXPECT_EQ(error->plugin_id, c.plugin_id);
  }
  auto status = forwarded(ClientMessage::make(cm::GetPluginStatus{self}));
  ASSERT_NE(status.get<sm::PluginStatus>(), nullptr) << status.name();
}

TEST(PluginRequestRouting, ARootDaemonWithoutAnAccountRunsNoPluginProgram) {
  // The refusal depends on the effective user of the test process, so it can only be seen when the
  // tests run as root.
  if (::geteuid() != 0) GTEST_SKIP() << "a daemon that is not root runs plugins as its own account";
  auto registry = std::make_shared<PluginRegistry>(Uuid::v4(), nullptr, nullptr, "/tmp/wendro-no-plugins-here");
  // The repository does not exist, yet the expected error is about the account: the refusal has to
  // come before a failed fetch could be reported.
  auto reply = serve({.registry = registry},
                     ClientMessage::make(cm::InspectPlugin{PluginSource{PluginSource::Git{"file:///nonexistent"}}, std::nullopt,
                                                           std::nullopt}));
  ASSERT_NE(reply.get<sm::PluginError>(), nullptr) << reply.name();
  EXPECT_EQ(reply.get<sm::PluginError>()->message,
            "refusing to run a workload as root: configure an unprivileged account to run it as");
}

// The limit is inclusive: 16384 characters pass unchanged, and one more cuts the text back to
// 16384 and adds the notice.
TEST(PluginRequestRouting, CommandOutputIsCutAtItsCharacterLimit) {
  EXPECT_EQ(cap_command_output(std::string(16384, 'a')), std::string(16384, 'a'));
  EXPECT_EQ(cap_command_output(std::string(16385, 'a')), std::string(16384, 'a') + "\n[output truncated]");
  std::string wide;
  // Each round adds one character made of two UTF-8 bytes, so the text has 16385 characters in
  // 32770 bytes.
  for (int i = 0; i < 16385; ++i) wide += "\xC3\xA9";
  const std::string cut = cap_command_output(wide);
  // 16384 characters of two bytes are 32768, plus 19 for the newline and the 18 characters of the
  // notice, 32787 in all. A cut by bytes would give 16403.
  EXPECT_EQ(cut.size(), 16384u * 2 + 19) << "characters, not bytes";
}

}  // namespace
}  // namespace wendro::daemon::plugins
