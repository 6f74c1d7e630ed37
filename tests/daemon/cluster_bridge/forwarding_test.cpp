// Forwarding between two in-process cluster nodes on a test clock: an owner that does not
// answer within 30 s gives each forwarder its failure text, the owner's service answers a
// forward through the real link, and a response whose link is down is retried within its
// 8 s budget.

#include <gtest/gtest.h>

#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/cluster_bridge/forwarded_request.hpp"
#include "daemon/server/dispatch/forward/forwarded_delivery.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
namespace pm = peer_message;
using cluster::testing::eventually;
using cluster::testing::NodeCluster;
using cluster::testing::TestNode;
using namespace std::chrono_literals;

bool link_up_settled(const log::Capture& capture) {
  return eventually([&] { return cluster::testing::times_logged(capture, "in sync with peer, nothing to exchange") >= 2; });
}

ClientMessage list_request(const Uuid& node) { return ClientMessage::make(cm::FsList{std::string("/"), node}); }

ServerMessage fs_error(std::string message) {
  return ServerMessage::make(sm::FsError{"", "/", std::move(message)});
}

TEST(ClusterForwarding, AnOwnerSilentPast30sGivesEachForwarderItsFailure) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);  // its stub bridge never answers: an owner that would answer after 40 s
  c.link(a, b);
  ASSERT_TRUE(link_up_settled(capture));
  ClusterForwarder forwarder(a.node, nullptr);

  const cluster::testing::ForwardWaits listed_waits(clock, 30s);
  auto listed = c.start(server::forward_and_parse_reply(&forwarder, list_request(b.id), b.id));
  ASSERT_TRUE(listed_waits.armed(a));
  clock.advance(30s);
  auto replies = listed.get();
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].get<sm::Error>());
  EXPECT_EQ(replies[0].get<sm::Error>()->message, "failed to reach target node: forwarded request to peer timed out after 30s");

  const ClientMessage request = list_request(b.id);  // the forwarder borrows it
  const cluster::testing::ForwardWaits single_waits(clock, 30s);
  auto single = c.start(server::forward_request_to_node(&forwarder, b.id, request, "standalone", fs_error));
  ASSERT_TRUE(single_waits.armed(a));
  clock.advance(30s);
  auto reply = single.get();
  ASSERT_TRUE(reply.get<sm::FsError>()) << to_json(reply);
  EXPECT_EQ(reply.get<sm::FsError>()->message, "failed to reach peer node: forwarded request to peer timed out after 30s");
}

TEST(ClusterForwarding, TheOwnersServiceAnswersThroughTheLink) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  auto slot = std::make_shared<server::ForwardedSlot>();
  server::ForwardedServices services;
  auto table = std::make_shared<server::HandlerTable>();
  table->add(ClientMessageKind::FsList, [id = b.id](server::RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return server::send_to_client(ctx.out, ServerMessage::make(sm::FsListResult{.node_id = id.to_string(), .path = "/"}));
  });
  services.handlers = table;
  slot->fill(services);

  auto pending = c.start(a.node->forward_to_peer(b.id, to_json(list_request(b.id)), 30s));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(cluster::NodeEventKind::ForwardedRequest) == 1; }));
  auto request = *b.bridge->last(cluster::NodeEventKind::ForwardedRequest);
  c.run(serve_forwarded_request(b.node, slot, a.id, *request.get<pm::ForwardedRequest>()));
  auto answer = pending.get();
  ASSERT_TRUE(answer) << answer.error().to_string();
  auto replies = read_server_message_list(*answer);
  ASSERT_TRUE(replies);
  ASSERT_EQ(replies->size(), 1u);
  EXPECT_EQ((*replies)[0].get<sm::FsListResult>()->node_id, b.id.to_string());
}

// The delivery against a link that drops the answer for a while, on the test clock: attempts
// fail until `down_for` has passed since the first.
struct Outage {
  TestClock clock;
  std::chrono::milliseconds down_for;
  int attempts = 0;

  bool deliver() {
    asio::io_context io;
    std::optional<bool> delivered;
    const auto start = clock.now_steady();
    server::DeliveryAttempt attempt = [this, start]() -> asio::awaitable<Result<void>> {
      ++attempts;
      if (clock.now_steady() - start < down_for) co_return fail("peer not connected: node 1");
      co_return Result<void>{};
    };
    asio::co_spawn(io, server::deliver_forwarded_response(clock, Uuid::v4(), attempt),
                   [&](std::exception_ptr, bool ok) { delivered = ok; });
    while (!delivered) {
      io.run_for(5ms);
      io.restart();
      if (auto next = clock.next_deadline()) clock.advance(*next - clock.now_steady());
    }
    return *delivered;
  }
};

TEST(ClusterForwarding, AResponseIsRetriedAcrossABounceWithinItsBudget) {
  log::Capture capture(log::Level::debug);
  Outage brief{.down_for = 1s};
  EXPECT_TRUE(brief.deliver());
  EXPECT_EQ(brief.attempts, 3);  // 0, 0.5 and 1.5 s
  EXPECT_EQ(cluster::testing::times_logged(capture, "forwarded response send failed - retrying across peer bounce"), 2u);
  EXPECT_EQ(cluster::testing::times_logged(capture, "gave up after retries"), 0u);

  Outage long_one{.down_for = 10s};
  EXPECT_FALSE(long_one.deliver());
  EXPECT_EQ(long_one.attempts, 6);  // 0, 0.5, 1.5, 3.5, 5.5, 7.5 s
  EXPECT_EQ(cluster::testing::times_logged(capture, "failed to send forwarded response to peer (gave up after retries)"), 1u);
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
