// Every peer message kind, populated with values other than its defaults, in its written form
// (one line each in peer_round_trip.jsonl): reading a line and writing it again gives the line
// back, and reading that gives an equal message.

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "protocol/peer_message/kind.hpp"
#include "support.hpp"

namespace wendro::family1test {
namespace {

TEST(PeerRoundTrip, EveryKindWritesBackWhatItRead) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/family1/peer_round_trip.jsonl");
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
  }
  std::vector<std::string> missing;
#define WENDRO_KIND(Name, tag, shape) \
  if (!seen.contains(PeerMessageKind::Name)) missing.push_back(tag);
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
  EXPECT_TRUE(missing.empty()) << "kinds without a round-trip line: " << fmt::format("{}", fmt::join(missing, ", "));
}

}  // namespace
}  // namespace wendro::family1test
