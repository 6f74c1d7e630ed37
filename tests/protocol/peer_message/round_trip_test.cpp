// Every peer message kind, populated with values other than its defaults, in its written form
// (one line each in peer_round_trip.jsonl): reading a line and writing it again gives the line
// back, and reading that gives an equal message; so does its array form, where the kind has one.

#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "protocol/cluster/cluster_info.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/report/report_change.hpp"
#include "protocol/team/team_origin.hpp"
#include "protocol/update/client_artifact.hpp"
#include "protocol/update/feature_flags.hpp"
#include "protocol/watch/watch_token.hpp"
#include "util/json/writer.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The array form of a written object message: the tag, then each value in written order.
std::string array_form(std::string_view object_text) {
  auto v = json::parse(object_text);
  EXPECT_TRUE(v) << object_text;
  if (!v) return {};
  json::Writer w;
  w.begin_array();
  for (const json::Member& member : v->as_object()) w.value(member.value);
  w.end_array();
  return w.take();
}

TEST(PeerRoundTrip, EveryKindWritesBackWhatItRead) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/peer_message/peer_round_trip.jsonl");
  ASSERT_TRUE(in);
  std::set<PeerMessageKind> seen;
  std::string line;
  while (std::getline(in, line)) {
    auto m = read_peer_message(line);
    ASSERT_TRUE(m) << line << ": " << m.error().message();
    seen.insert(m->kind);
    const std::string written = to_json(*m);
    EXPECT_EQ(written, line);
    auto again = read_peer_message(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(debug(*again, true), debug(*m, true));
    // Kinds with a flattened record have no array form (their refusal is a read test).
    if (peer_message_set().kinds()[static_cast<std::size_t>(m->kind)].shape == rec::KindShape::flat) continue;
    auto from_array = read_peer_message(array_form(line));
    ASSERT_TRUE(from_array) << array_form(line) << ": " << from_array.error().message();
    EXPECT_EQ(to_json(*from_array), line);
  }
  std::vector<std::string> missing;
#define WENDRO_KIND(Name, tag, shape) \
  if (!seen.contains(PeerMessageKind::Name)) missing.push_back(tag);
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
  EXPECT_TRUE(missing.empty()) << "kinds without a round-trip line: " << fmt::format("{}", fmt::join(missing, ", "));
}

// Records that no peer message above carries, one "Name {json}" line each in written form.
TEST(RecordRoundTrip, StandaloneRecordsWriteBackWhatTheyRead) {
  const std::map<std::string, std::string (*)(std::string_view), std::less<>> by_name = {
      {"NodeInfo", recordtest::rewrite<NodeInfo>},
      {"ClusterInfo", recordtest::rewrite<ClusterInfo>},
      {"ClientArtifactInfo", recordtest::rewrite<ClientArtifactInfo>},
      {"ResolvedFeature", recordtest::rewrite<ResolvedFeature>},
      {"PairFailure", recordtest::rewrite<PairFailure>},
      {"PairingSecretRequest", recordtest::rewrite<PairingSecretRequest>},
      {"AdoptCredential", recordtest::rewrite<AdoptCredential>},
      {"TeamOrigin", recordtest::rewrite<TeamOrigin>},
      {"WatchTokenInfo", recordtest::rewrite<WatchTokenInfo>},
      {"ReportChange", recordtest::rewrite<ReportChange>},
  };
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/peer_message/record_round_trip.txt");
  ASSERT_TRUE(in);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    auto it = by_name.find(line.substr(0, space));
    ASSERT_NE(it, by_name.end()) << line;
    const std::string text = line.substr(space + 1);
    EXPECT_EQ(it->second(text), text);
    ++lines;
  }
  EXPECT_GE(lines, static_cast<int>(by_name.size()));
}

}  // namespace
}  // namespace wendro::protocoltest
