// Three nodes take the same 2,000 random changes in different orders, with a partition in the
// middle that keeps some changes on one side; after the heal, one anti-entropy exchange per
// link leaves every node with the same digest.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"
#include "tests/cluster/replication/replication_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;

constexpr int kMutations = 2000;
constexpr int kPartitionFrom = 700, kPartitionTo = 1300;
constexpr std::uint64_t kGenerationBase = 1'767'225'600'000'000;  // 2026-01-01 in microseconds

Timestamp stamp(int secs) { return Timestamp(1'750'000'000 + secs, 0); }

// An agent whose every section's value follows from its stamp, so that equal stamps mean equal
// values (the merge keeps the stored copy on a tie, as it should).
AgentRecord random_agent(std::mt19937& rng, int n) {
  AgentRecord a;
  a.id = record_id(500 + n);
  const int meta = static_cast<int>(rng() % 50), conv = static_cast<int>(rng() % 50);
  a.metadata_updated_at = stamp(meta);
  a.title = fmt::format("title {}", meta);
  a.workspace_name = fmt::format("ws {}", meta);
  a.conversation_updated_at = stamp(conv);
  a.conversation_id = fmt::format("conv {}", conv);
  a.created_at = stamp(static_cast<int>(rng() % 50));
  a.transcript.push_back({record_id(10'000 + static_cast<int>(rng() % 5000)), stamp(static_cast<int>(rng() % 100)),
                          "{\"type\":\"message\"}"});
  return a;
}

PeerMessage random_mutation(std::mt19937& rng, int index) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  switch (pick(10)) {
    case 0: case 1: {
      Team t;
      t.id = record_id(pick(60));
      t.name = fmt::format("t{}", index);
      t.updated_at = stamp(pick(100));
      return PeerMessage::make(pm::TeamUpserted{t});
    }
    case 2: return PeerMessage::make(pm::TeamRemoved{record_id(pick(60))});
    case 3: {
      Project p;
      p.id = record_id(100 + pick(40));
      p.updated_at = stamp(pick(100));
      return PeerMessage::make(pm::ProjectUpserted{p});
    }
    case 4: {
      ReadMark m;
      m.key = fmt::format("mark-{}", pick(40));
      m.updated_at = stamp(pick(100));
      return PeerMessage::make(pm::ReadMarksSet{{m}});
    }
    case 5: case 6: case 7: {
      CompanyMessageRecord c;
      c.company_id = record_id(900);
      c.message.id = record_id(1000 + index);
      c.message.created_at = stamp(pick(400));
      return PeerMessage::make(pm::CompanyMessageAdded{c});
    }
    case 8: {
      SessionSnapshot s;
      s.info.id = record_id(200 + pick(20));
      // Generations as owners make them: seeded from the wall clock in microseconds. (With
      // single-digit generations the summary's sum of per-record hashes is nearly linear in
      // them, and different states of a class can sum alike.)
      s.generation = kGenerationBase + static_cast<std::uint64_t>(pick(10));
      s.node_id = node_uuid(9);  // a node outside the three, so that no owner rule interferes
      // No removals here: a session removal mark is not part of the summary, so a removal that
      // reaches a node through a third one can need a second exchange (removals between two
      // nodes are covered by the replication tests).
      return PeerMessage::make(pm::SessionUpserted{s});
    }
    default: {
      const int n = pick(12);
      switch (pick(8)) {
        case 0: return PeerMessage::make(pm::AgentRemoved{record_id(500 + n), stamp(pick(100))});
        case 1: case 2: {
          AgentTranscriptEntry e{record_id(20'000 + index), stamp(pick(100)), "{\"type\":\"message\"}"};
          return PeerMessage::make(pm::AgentLineAppended{record_id(500 + n), e, std::nullopt});
        }
        default: return PeerMessage::make(pm::AgentUpserted{random_agent(rng, n)});
      }
    }
  }
}

// Three nodes take the same random mutations in different orders, with a partition in the
// middle; after the heal and one exchange per link-up their digests agree.
void expect_convergence(unsigned seed) {
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);

  log::Capture capture(log::Level::info);
  ReplCluster c;
  ReplNode* nodes[] = {&c.add(1), &c.add(2), &c.add(3)};
  std::vector<PeerMessage> received[3];
  for (int i = 0; i < kMutations; ++i) {
    const int origin = static_cast<int>(rng() % 3);
    auto m = random_mutation(rng, i);
    const bool partitioned = i >= kPartitionFrom && i < kPartitionTo;
    for (int n = 0; n < 3; ++n) {
      // The partition cuts node 3 off from nodes 1 and 2.
      const bool same_side = (n == 2) == (origin == 2);
      if (!partitioned || same_side) received[n].push_back(m);
    }
  }
  for (int n = 0; n < 3; ++n) {
    std::shuffle(received[n].begin(), received[n].end(), rng);
    for (const auto& m : received[n]) nodes[n]->state->apply_mutation(m);
  }
  const auto digest = [&](int n) { return nodes[n]->state->digest_for(node_uuid(99)).classes; };
  ASSERT_NE(digest(0), digest(2));  // the partition left them apart

  // The heal: every pair links at once, and each link-up runs one exchange from both ends.
  c.link(*nodes[0], *nodes[1]);
  c.link(*nodes[0], *nodes[2]);
  c.link(*nodes[1], *nodes[2]);
  const bool agreed = eventually([&] { return digest(0) == digest(1) && digest(1) == digest(2); }, std::chrono::seconds(30));
  EXPECT_TRUE(agreed);
  if (!agreed)
    for (const auto& line : capture.lines())
      if (line.target.find("replication") != std::string::npos || line.level >= log::Level::warn) fmt::print("{}\n", line.line.substr(0, 200));
  for (const auto cls : {RecordClass::Teams, RecordClass::CompanyMessages, RecordClass::Agents, RecordClass::Sessions}) {
    SCOPED_TRACE(static_cast<int>(cls));
    EXPECT_EQ(digest(0).at(cls), digest(1).at(cls));
    EXPECT_EQ(digest(0).at(cls), digest(2).at(cls));
  }
  EXPECT_EQ(digest(0).at(RecordClass::CompanyMessages).size(), kCompanyMessagesKept);
}

// A random sequence each run; WENDRO_TEST_SEED repeats one.
TEST(ClusterReplicationConvergence, ThreeNodesAgreeAfterAPartitionAndOneExchange) {
  const char* fixed = std::getenv("WENDRO_TEST_SEED");
  expect_convergence(fixed ? static_cast<unsigned>(std::stoul(fixed)) : std::random_device{}());
}

}  // namespace
}  // namespace wendro::cluster::testing
