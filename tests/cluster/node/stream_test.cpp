// Streams that skip the node loop (remote output), the loop's queues, and the loops staying
// responsive while a node dies mid-stream.
#include <boost/asio/steady_timer.hpp>

#include "protocol/peer_message/config_sync.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace asio = boost::asio;
namespace pm = peer_message;
using namespace std::chrono_literals;
using E = NodeEventKind;

// The pace of a real streamer or prober, on the loop's own timer.
asio::awaitable<void> pause_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(ClusterNodeQueues, AFullMessageQueueHoldsTheReaderAndEverySourceGetsItsTurn) {
  asio::io_context io;
  NodeQueues q;
  std::size_t pushed = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 513; ++i) {
      auto node_uuid_arg = node_uuid(1);
      auto message = PeerMessage::of(PeerMessageKind::RestartNode);
      if (!co_await q.push_message(std::move(node_uuid_arg), std::move(message))) co_return;
      ++pushed;
    }
  }, asio::detached);
  io.run_for(50ms);
  io.restart();
  EXPECT_EQ(pushed, 512u);  // the 513th waits for room
  q.push(LinkDown{node_uuid(2)});
  std::size_t taken_before_link_down = 0;
  bool link_down = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    std::size_t messages = 0;
    while (!link_down || messages == 0) {
      auto item = co_await q.wait_node_event();
      if (std::holds_alternative<LinkDown>(*item)) {
        link_down = true;
        continue;
      }
      ++messages;
      if (!link_down) ++taken_before_link_down;
    }
  }, asio::detached);
  io.run_for(50ms);
  io.restart();
  EXPECT_TRUE(link_down);
  EXPECT_LT(taken_before_link_down, 100u);  // no source waits behind a full one
  EXPECT_EQ(pushed, 513u);
  // Terminal output and input go to the streaming queue, never behind the loop's.
  asio::co_spawn(io, q.push_message(node_uuid(1), PeerMessage::make(pm::SessionOutput{Uuid::v4(), 1, "x"})), asio::detached);
  io.run_for(20ms);
  EXPECT_EQ(q.queued(kLoopSources), 1u);
  q.close();
}

TEST(ClusterNodeQueues, TheSeventeenthAntiEntropyRequestWaits) {
  asio::io_context io;
  NodeQueues q;
  int pushed = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 17; ++i) {
      co_await q.push_anti_entropy_request();
      ++pushed;
    }
  }, asio::detached);
  io.run_for(30ms);
  io.restart();
  EXPECT_EQ(pushed, 16);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await q.wait_node_event(); }, asio::detached);
  io.run_for(30ms);
  EXPECT_EQ(pushed, 17);
  q.close();
}

// A push into a full queue tells its caller at every step that ends without room (the link
// reader keeps its peer heard from with it), stops once room is made, and ends false once the
// queues close.
TEST(ClusterNodeQueues, AWaitForRoomReportsEachStepAndEndsWithTheQueue) {
  asio::io_context io;
  NodeQueues q;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 512; ++i) {
      auto from = node_uuid(1);
      auto message = PeerMessage::of(PeerMessageKind::RestartNode);
      (void)co_await q.push_message(from, std::move(message));
    }
  }, asio::detached);
  io.run_for(50ms);
  io.restart();
  ASSERT_EQ(q.queued(0), 512u);

  struct Push {
    int steps = 0;
    std::optional<bool> queued;
  };
  auto push = [&](Push& p) -> asio::awaitable<void> {
    auto from = node_uuid(2);
    auto message = PeerMessage::of(PeerMessageKind::RestartNode);
    std::function<void()> still_full = [&p] { ++p.steps; };
    p.queued = co_await q.push_message(from, std::move(message), std::move(still_full), 40ms);
  };
  Push waiting;
  asio::co_spawn(io, push(waiting), asio::detached);
  io.run_for(220ms);
  io.restart();
  EXPECT_FALSE(waiting.queued);
  EXPECT_GE(waiting.steps, 3);
  EXPECT_LE(waiting.steps, 6);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await q.wait_node_event(); }, asio::detached);
  io.run_for(20ms);
  io.restart();
  EXPECT_EQ(waiting.queued, true);
  const int steps = waiting.steps;
  io.run_for(100ms);
  io.restart();
  EXPECT_EQ(waiting.steps, steps) << "a queued message counts no more steps";

  Push closing;
  asio::co_spawn(io, push(closing), asio::detached);
  io.run_for(60ms);
  io.restart();
  q.close();
  io.run_for(20ms);
  EXPECT_EQ(closing.queued, false);
}

// The membership sets that stand next in the queue are taken together; one of another kind
// stops the take, so nothing moves ahead of a message queued before it.
TEST(ClusterNodeQueues, FollowingMessagesOfOneKindAreTakenUpToAnotherKind) {
  asio::io_context io;
  NodeQueues q;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto push = [&](int peer, PeerMessage message) -> asio::awaitable<void> {
      auto from = node_uuid(peer);
      co_await q.push_message(from, std::move(message));
    };
    for (int peer : {1, 2, 3}) {
      auto sync = PeerMessage::make(pm::SyncMembership{});
      co_await push(peer, std::move(sync));
    }
    auto restart = PeerMessage::of(PeerMessageKind::RestartNode);
    co_await push(4, std::move(restart));
    auto last = PeerMessage::make(pm::SyncMembership{});
    co_await push(5, std::move(last));
  }, asio::detached);
  io.run_for(30ms);
  auto first = q.take_following(PeerMessageKind::SyncMembership);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].peer, node_uuid(1));
  EXPECT_EQ(first[2].peer, node_uuid(3));
  EXPECT_TRUE(q.take_following(PeerMessageKind::SyncMembership).empty());
  EXPECT_TRUE(q.holds_message(PeerMessageKind::SyncMembership));  // the one behind the other kind
  EXPECT_EQ(q.queued(0), 2u);
  q.close();
}

TEST(ClusterNodeOutput, ALaggingReceiverIsToldWhatItMissedAndTheReaderAsksForAResync) {
  asio::io_context io;
  auto channel = OutputBroadcast::create();
  {
    auto receiver = channel->subscribe();
    for (std::uint64_t i = 1; i <= 513; ++i) ASSERT_TRUE(channel->publish({i, "c"}));
    auto first = receiver.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lagged, 1u);
    auto next = receiver.try_recv();
    EXPECT_EQ(next->chunk->seq, 2u);
  }
  EXPECT_FALSE(channel->publish({514, "nobody reads"}));

  RemoteOutputReader reader(channel->subscribe());
  std::vector<RemoteOutputReader::Frame> frames;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (std::uint64_t i = 1000; i < 1003; ++i) channel->publish({i, "live"});
    for (int i = 0; i < 3; ++i) frames.push_back(co_await reader.next());
    for (std::uint64_t i = 2000; i < 2600; ++i) channel->publish({i, "burst"});  // the reader sleeps
    frames.push_back(co_await reader.next());
  }, asio::detached);
  io.run_for(50ms);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].seq, 1002u);
  EXPECT_EQ(frames[3].kind, RemoteOutputReader::Frame::Kind::ResyncRequired);
  EXPECT_EQ(frames[3].seq, 1002u);  // the last chunk the client holds
}

TEST(ClusterNodeOutput, TenThousandChunksFromAStubOwnerArriveInOrder) {
  NodeCluster c;
  auto& owner = c.add(1);
  auto& watcher = c.add(2);
  c.link(owner, watcher);
  const Uuid session = Uuid::v4();
  auto sub = c.run(watcher.node->subscribe_remote_output(std::optional<std::uint64_t>(0), session, owner.id));
  ASSERT_TRUE(sub) << sub.error().to_string();
  ASSERT_TRUE(eventually([&] { return owner.bridge->count(E::SubscribeOutput) == 1; }));
  auto asked = owner.bridge->last(E::SubscribeOutput);
  EXPECT_EQ(asked->peer, watcher.id);
  const Uuid subscriber = asked->get<pm::SubscribeOutput>()->subscriber_id;
  EXPECT_EQ(subscriber, sub->subscriber_id);

  constexpr std::uint64_t kChunks = 10'000;
  std::atomic<std::uint64_t> read = 0;
  std::atomic<bool> reader_ended = false;
  RemoteOutputReader reader(std::move(sub->receiver));
  auto reading = c.spawn([&]() -> asio::awaitable<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> seqs;
    while (seqs.size() < kChunks) {
      auto frame = co_await reader.next();
      if (frame.kind != RemoteOutputReader::Frame::Kind::Chunk) break;
      seqs.push_back(frame.seq);
      read = seqs.size();
    }
    reader_ended = true;
    co_return seqs;
  });
  // The stub owner streams in bursts smaller than the output lane, as a paced streamer would.
  c.run([&]() -> asio::awaitable<void> {
    for (std::uint64_t seq = 1; seq <= kChunks; ++seq) {
      PeerMessage m = PeerMessage::make(pm::SessionOutput{subscriber, seq, fmt::format("line {}\n", seq)});
      co_await owner.transport().send_to_peer(watcher.id, std::move(m));
      if (seq % 128 == 0)
        // A paced streamer lets the reader catch up; a reader that stopped or stalls fails below.
        for (const auto give_up = Clock::real().now_steady() + 60s;
             read + 64 < seq && !reader_ended && Clock::real().now_steady() < give_up;)
          co_await pause_for(1ms);
    }
  }());
  // Output for the subscriber from a node it did not subscribe to is not taken.
  EXPECT_FALSE(watcher.node->deliver_peer_output(watcher.id, subscriber, kChunks + 1, "forged"));
  if (reading.wait_for(60s) != std::future_status::ready) {
    watcher.node->unsubscribe_remote_output(subscriber);  // ends the reader's wait before its frame goes
    reading.wait();
    FAIL() << "the reader saw " << read << " chunks and waited on";
  }
  auto seqs = reading.get();
  ASSERT_EQ(seqs.size(), kChunks);
  for (std::uint64_t i = 0; i < kChunks; ++i) ASSERT_EQ(seqs[i], i + 1);
  watcher.node->unsubscribe_remote_output(subscriber);
  EXPECT_FALSE(watcher.node->has_output_subscription(subscriber));
  EXPECT_TRUE(eventually([&] { return owner.bridge->count(E::UnsubscribeOutput) == 1; }));
}

TEST(ClusterNodeOutput, SubscribingToALocalSessionRaisesOneEventAndSendsNothing) {
  NodeCluster c;
  auto& a = c.add(1);
  auto sub = c.run(a.node->subscribe_remote_output(std::nullopt, Uuid::v4(), a.id));
  ASSERT_TRUE(sub);
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::RemoteSubscribeOutput) == 1; }));
  EXPECT_EQ(a.bridge->last(E::RemoteSubscribeOutput)->peer, a.id);
  EXPECT_TRUE(a.node->deliver_local_output(sub->subscriber_id, 1, "here"));
  EXPECT_FALSE(a.node->deliver_local_output(Uuid::v4(), 1, "never registered"));
  // A peer that is not linked: the send's error, and no subscription left behind.
  auto away = c.run(a.node->subscribe_remote_output(std::nullopt, Uuid::v4(), node_uuid(9)));
  EXPECT_FALSE(away);
}

TEST(ClusterNodeStreams, TerminalInputFromAControllerReachesTheApplierInOrder) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  auto input = a.node->take_pty_input();
  ASSERT_TRUE(input);
  EXPECT_FALSE(a.node->take_pty_input());  // taken once
  const Uuid session = Uuid::v4();
  for (int i = 0; i < 3; ++i) {
    std::string text = fmt::format("key{}", i);
    rec::ByteList data{std::vector<std::uint8_t>(text.begin(), text.end())};
    ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::PeerSendPtyInput{session, data, "conn-1"}))));
  }
  for (int i = 0; i < 3; ++i) {
    auto item = c.run(input->receive());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, fmt::format("key{}", i));
    EXPECT_EQ(item->sender, b.id);
    EXPECT_EQ(item->connection_id, "conn-1");
  }
}

// One of three nodes dies while it streams output to the others; a probe through both
// survivors' loops (a forward from A answered by B) keeps answering throughout. The bound is far
// above the few milliseconds a probe takes, so that a loaded machine passes while a loop held
// up by the dying link (seconds, up to the forward's time-out) does not.
TEST(ClusterNodeStreams, SurvivorsStayResponsiveWhileAStreamingPeerDies) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& dying = c.add(3);
  c.link(a, b);
  c.link(dying, a);
  c.link(dying, b);
  b.bridge->answer = "[]";
  std::vector<Uuid> subscribers;
  for (auto* n : {&a, &b}) {
    auto sub = c.run(n->node->subscribe_remote_output(std::nullopt, Uuid::v4(), dying.id));
    ASSERT_TRUE(sub);
    subscribers.push_back(sub->subscriber_id);
    // The readers drain as clients would.
    c.spawn([r = std::make_shared<RemoteOutputReader>(std::move(sub->receiver))]() -> asio::awaitable<int> {
      while (true) {
        auto frame = co_await r->next();
        if (frame.kind == RemoteOutputReader::Frame::Kind::Ended) co_return 0;
      }
    });
  }
  std::atomic<bool> streaming = true;
  auto stream = c.spawn([&]() -> asio::awaitable<int> {
    for (std::uint64_t seq = 1; streaming; ++seq) {
      for (std::size_t i = 0; i < 2; ++i) {
        PeerMessage m = PeerMessage::make(pm::SessionOutput{subscribers[i], seq, std::string(512, 'x')});
        const Uuid target = i == 0 ? a.id : b.id;
        co_await dying.transport().send_to_peer(target, std::move(m));
      }
      co_await pause_for(1ms);  // a session's output: a pair of chunks a millisecond
    }
    co_return 0;
  });
  std::atomic<bool> killed = false;
  auto probe = c.spawn([&]() -> asio::awaitable<std::chrono::steady_clock::duration> {
    std::chrono::steady_clock::duration worst{};
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
      const auto t0 = std::chrono::steady_clock::now();
      std::string request = R"({"type":"cluster_status"})";
      auto reply = co_await a.node->forward_to_peer(b.id, std::move(request), 5s);
      if (!reply) co_return std::chrono::hours(1);
      const auto status = a.node->cluster_info();  // the status a client would ask for
      if (status.peers.empty()) co_return std::chrono::hours(1);
      worst = std::max(worst, std::chrono::steady_clock::now() - t0);
      co_await pause_for(5ms);  // a client asking every few milliseconds: the worst answer is measured
    }
    co_return worst;
  });
  std::this_thread::sleep_for(500ms);  // real output must flow for a while before the node dies
  streaming = false;
  dying.node->stop();  // every link of the node ends at once, as when its process is killed
  killed = true;
  stream.get();
  const auto worst = probe.get();
  // A survivor that waited on the dying peer would stall for its seconds-long limits.
  EXPECT_LT(worst, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
  EXPECT_TRUE(eventually([&] {
    return a.bridge->count(E::PeerDisconnected) == 1 && b.bridge->count(E::PeerDisconnected) == 1;
  }));
  EXPECT_TRUE(a.transport().has_link(b.id));
}

}  // namespace
}  // namespace wendro::cluster::testing

namespace wendro::cluster::testing {
namespace {

// A watch of a project on b, from a: b is asked, b's relayed batches reach a's sink and another
// node's do not; ending it closes the sink, tells a's own bridge and every linked peer, also
// those that never served it.
TEST(ClusterNodeProjectFiles, ASubscriptionTakesItsOwnersBatchesAndItsEndReachesEveryPeer) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& other = c.add(3);
  auto& idle = c.add(4);
  for (TestNode* peer : {&b, &other, &idle}) c.link(a, *peer);
  struct Sink {
    std::mutex mutex;
    std::vector<std::string> paths;
    bool closed = false;
  };
  auto seen = std::make_shared<Sink>();
  ClusterNode::ProjectFileSink sink{[seen](FileChangeBatch batch) {
                                      std::lock_guard lock(seen->mutex);
                                      for (auto& p : batch.paths) seen->paths.push_back(p);
                                    },
                                    [seen] {
                                      std::lock_guard lock(seen->mutex);
                                      seen->closed = true;
                                    }};
  const Uuid subscriber = Uuid::v4(), project = Uuid::v4();
  ASSERT_TRUE(c.run(a.node->subscribe_project_files(subscriber, project, b.id, std::move(sink))));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(E::SubscribeProjectFiles) == 1; }));
  auto asked = b.bridge->last(E::SubscribeProjectFiles);
  EXPECT_EQ(asked->peer, a.id);
  EXPECT_EQ(asked->get<pm::SubscribeProjectFiles>()->project_id, project);

  auto relay = [&](TestNode& from, std::string path) {
    PeerMessage m = PeerMessage::make(pm::ProjectFilesChanged{subscriber, FileChangeBatch{{std::move(path)}, false}});
    ASSERT_TRUE(c.run(from.transport().send_to_peer(a.id, std::move(m))));
  };
  relay(other, "from-another-node.txt");
  relay(b, "src/main.cpp");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->paths.empty();
  }));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->paths, std::vector<std::string>{"src/main.cpp"});
  }

  c.run(a.node->unsubscribe_project_files(subscriber));
  EXPECT_FALSE(a.node->has_project_file_subscription(subscriber));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->closed);
  }
  EXPECT_TRUE(eventually([&] { return a.bridge->count(E::UnsubscribeProjectFiles) == 1; }));
  for (TestNode* peer : {&b, &other, &idle}) {
    ASSERT_TRUE(eventually([&] { return peer->bridge->count(E::UnsubscribeProjectFiles) == 1; })) << peer->id.to_string();
    EXPECT_EQ(peer->bridge->last(E::UnsubscribeProjectFiles)->get<pm::UnsubscribeProjectFiles>()->subscriber_id, subscriber);
  }
  // Ending it again still tells everyone; a batch after the end is not taken.
  c.run(a.node->unsubscribe_project_files(subscriber));
  EXPECT_TRUE(eventually([&] { return idle.bridge->count(E::UnsubscribeProjectFiles) == 2; }));
  EXPECT_FALSE(a.node->deliver_project_files(b.id, subscriber, FileChangeBatch{{"late.txt"}, false}));

  // An owner that is not linked: the send's error, and no subscription left behind.
  const Uuid away = Uuid::v4();
  EXPECT_FALSE(c.run(a.node->subscribe_project_files(away, project, node_uuid(9), {})));
  EXPECT_FALSE(a.node->has_project_file_subscription(away));
}

}  // namespace
}  // namespace wendro::cluster::testing
