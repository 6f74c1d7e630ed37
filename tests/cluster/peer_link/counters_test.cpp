// The benchmark builds' peer counters: what a node sends is counted once per link and message
// kind, a chunked message once per frame, and the file the daemon writes at stop holds those
// same counts. Builds without the counters skip.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cluster/link/lanes/peer_counters.hpp"
#include "cluster/wire/frames.hpp"
#include "cluster/wire/lanes.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/streams.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"
#include "util/json/parser.hpp"

namespace wendro::cluster::testing {
namespace {

namespace counters = bench_counters;

// Looks a tag up without inserting it and reads a missing one as 0. A message kind that was never
// counted therefore fails an expectation with a plain 0 instead of dereferencing the end iterator.
std::uint64_t count_of(const std::map<std::string, std::uint64_t>& m, const std::string& tag) {
  auto it = m.find(tag);
  return it == m.end() ? 0 : it->second;
}

TEST(PeerCounters, CountMessagesPerLinkAndFramesPerChunk) {
  if (!counters::enabled()) GTEST_SKIP() << "built without WENDRO_BENCH_COUNTERS";
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Node& c = cluster.add(node_uuid(3));
  Cluster::admit(a, b);
  Cluster::admit(a, c);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(cluster.dial(a, c));
  // The broadcast is expected on two links, so both must be listed by a before anything is sent.
  ASSERT_TRUE(eventually([&] { return a.transport->linked_peers().size() == 2; }));
  // The link-up exchanges end before the window opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Clears what linking the nodes has counted. The counters are not kept per node object, and the
  // exact counts below hold only if the window starts empty.
  counters::reset();

  Team team;
  team.id = Uuid::v4();
  team.name = "counted";
  cluster.run(a.transport->broadcast_to_peers(PeerMessage::make(peer_message::TeamUpserted{team})));
  auto big = PeerMessage::make(peer_message::ForwardedResponse{node_uuid(9), std::string(300'000, 'x')});
  // Encoding the message here with its own lane gives the expected frame count, so the test does
  // not depend on a fixed chunk size. It has to happen before the message is moved into the send.
  const auto chunks = encode_peer_message(big, lane_for(big))->size();
  ASSERT_GT(chunks, 1u);
  ASSERT_TRUE(cluster.run(a.transport->send_to_peer(b.id, std::move(big))));

  const auto arrived = [](Recorded& r, PeerMessageKind kind) {
    return std::any_of(r.messages.begin(), r.messages.end(), [&](const auto& m) { return m.second.kind == kind; });
  };
  // Waiting at the receivers keeps the snapshot from being taken while these messages are still on
  // their way.
  ASSERT_TRUE(b.seen->wait([&](Recorded& r) { return arrived(r, PeerMessageKind::ForwardedResponse); }));
  ASSERT_TRUE(c.seen->wait([&](Recorded& r) { return arrived(r, PeerMessageKind::TeamUpserted); }));

  const auto seen = counters::snapshot();
  EXPECT_EQ(count_of(seen.messages, "team_upserted"), 2u) << "one broadcast, two links";
  EXPECT_EQ(count_of(seen.frames, "team_upserted"), 2u);
  EXPECT_EQ(seen.state_mutations, 2u) << "only the team is a replicated change";
  EXPECT_EQ(count_of(seen.messages, "forwarded_response"), 1u);
  EXPECT_EQ(count_of(seen.frames, "forwarded_response"), chunks);
  // The totals are lower bounds because other link traffic may fall into the window. The sum is
  // the response's chunks plus one team frame for each of the two links.
  EXPECT_GE(seen.frames_total, chunks + 2);
  EXPECT_GT(seen.bytes_total, 300'000u);

  // The file holds the same counts; with nothing sent, no file is written.
  const auto dir = std::filesystem::temp_directory_path() / ("wendro-counters-" + Uuid::v4().to_string());
  const auto file = dir / "bench" / "peer_counters.json";
  auto written = counters::write_peer_counters(file);
  // The outer result tells whether the write failed, and the inner bool tells whether a file was
  // written.
  ASSERT_TRUE(written && *written);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto doc = json::parse(text.str());
  ASSERT_TRUE(doc) << text.str();
  EXPECT_EQ(doc->find("messages")->find("team_upserted")->as_unsigned(), 2u);
  EXPECT_EQ(doc->find("frames")->find("forwarded_response")->as_unsigned(), chunks);
  EXPECT_EQ(doc->find("state_mutations")->as_unsigned(), 2u);
  // The file is written after the snapshot, so its total may have grown but cannot be smaller.
  EXPECT_GE(doc->find("frames_total")->as_unsigned(), seen.frames_total);

  counters::reset();
  // The earlier file has to go, or the last check would find it although the second call wrote
  // nothing.
  std::filesystem::remove_all(dir);
  auto none = counters::write_peer_counters(file);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace wendro::cluster::testing
