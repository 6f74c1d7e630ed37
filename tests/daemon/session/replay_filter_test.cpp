// The replay filter: which escape sequences are queries, how split sequences are judged whole,
// and that chunks keep their numbers and everything else byte for byte.
#include "daemon/session/output/replay_filter.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::session {
namespace {

// Sequence numbers start at 1, so the text at index i becomes chunk i + 1: the third text of a
// call is chunk 3.
std::vector<OutputChunk> chunks(std::vector<std::string> texts) {
  std::vector<OutputChunk> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({i + 1, std::move(texts[i])});
  return out;
}
// Drops the sequence numbers, so a comparison through this helper covers the data only; numbering
// needs its own check.
std::vector<std::string> texts(const std::vector<OutputChunk>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.data);
  return out;
}
// The lone chunk is also the last one, so nothing can be carried out of it. Taking element 0
// relies on the filter returning a chunk even when its whole text was a query, as with "\x1b[5n",
// which must give an empty string.
std::string filtered(std::string text) { return filter_replay_chunks(chunks({std::move(text)}))[0].data; }

// Most removed forms sit next to a near neighbour that must survive: "\x1b[6n" goes while
// "\x1b[6;1H" stays, and one non-query entry in a palette list keeps the whole sequence. In the
// CAN row the cancelled DCS stays with its CAN byte, and scanning resumes after it, so the
// following "\x1b[6n" is still removed.
TEST(ReplayFilter, RemovesQueriesAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"cursor position report", "a\x1b[6nb\x1b[6;1H", "ab\x1b[6;1H"},
      {"device status", "\x1b[5n", ""},
      {"primary attributes", "\x1b[c\x1b[0c", ""},
      {"secondary and tertiary attributes", "\x1b[>c\x1b[=0c", ""},
      {"private attributes stay", "\x1b[?1c\x1b[1c", "\x1b[?1c\x1b[1c"},
      {"private status reports", "\x1b[?6n\x1b[?15n\x1b[?53n\x1b[?7n", "\x1b[?7n"},
      {"terminal name and version", "\x1b[>q\x1b[>0q\x1b[>1q", "\x1b[>1q"},
      {"mode report request", "\x1b[?2004$p", ""},
      {"mode report with a semicolon stays", "\x1b[2004;1$p", "\x1b[2004;1$p"},
      {"mode request without a number stays", "\x1b[$p\x1b[?$p", "\x1b[$p\x1b[?$p"},
      {"colour queries", "\x1b]11;?\x07\x1b]10;?\x1b\\", ""},
      {"a colour setting stays", "\x1b]11;rgb:0/0/0\x07", "\x1b]11;rgb:0/0/0\x07"},
      {"palette queries", "\x1b]4;1;?;2;?\x07", ""},
      {"a palette setting stays", "\x1b]4;1;?;2;red\x07", "\x1b]4;1;?;2;red\x07"},
      {"clipboard, read or write", "\x1b]52;c;?\x07\x1b]52;c;aGk=\x1b\\x", "x"},
      {"a title stays", "\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"setting request", "\x1bP$qm\x1b\\", ""},
      {"capability request", "\x1bP+q544e\x1b\\", ""},
      {"a DCS answer stays", "\x1bP1$r\x1b\\", "\x1bP1$r\x1b\\"},
      {"BEL does not end a DCS", "\x1bP$qm\x07\x1b\\", ""},
      {"CAN cancels a DCS", "\x1bP$qm\x18\x1b[6n", "\x1bP$qm\x18"},
      {"a CSI broken by a control byte stays", "\x1b[6\x01n", "\x1b[6\x01n"},
      {"text without escapes", "plain é text", "plain é text"},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.name;
}

// An unfinished tail moves to the front of the next chunk: "\x1b[" leaves "before", joins
// "6nafter" to form "\x1b[6n", and is removed there, leaving "after".
TEST(ReplayFilter, ASplitQueryIsJudgedWhole) {
  EXPECT_EQ(texts(filter_replay_chunks(chunks({"before\x1b[", "6nafter"}))), (std::vector<std::string>{"before", "after"}));
  // A whole chunk that is an incomplete sequence moves on and leaves its chunk empty.
  auto three = filter_replay_chunks(chunks({"\x1b]52;c;", "aGk=", "\x07tail"}));
  EXPECT_EQ(texts(three), (std::vector<std::string>{"", "", "tail"}));
  // Emptied chunks stay in the list, so the surviving "tail" is still chunk 3.
  EXPECT_EQ(three[2].seq, 3u);
  // Before a marker nothing is carried, and the marker is untouched.
  EXPECT_EQ(texts(filter_replay_chunks(chunks({"x\x1b[", "__STATUS__:{\"type\":\"x\"}", "6n"}))),
            (std::vector<std::string>{"x\x1b[", "__STATUS__:{\"type\":\"x\"}", "6n"}));
  // A chunk that begins with a marker passes through whole, even with a complete query behind the
  // marker text.
  EXPECT_EQ(texts(filter_replay_chunks(chunks({"__WENDRO_RESIZE__:80x24\x1b[6n"}))),
            (std::vector<std::string>{"__WENDRO_RESIZE__:80x24\x1b[6n"}));
  // The last chunk keeps its incomplete tail.
  EXPECT_EQ(texts(filter_replay_chunks(chunks({"a", "b\x1b[6"}))), (std::vector<std::string>{"a", "b\x1b[6"}));
  EXPECT_TRUE(filter_replay_chunks({}).empty());
}

TEST(ReplayFilter, EveryReplayToAClientIsFiltered) {
  SessionOutput out;
  publish_output_chunk(out, "prompt\x1b[6n");
  // The literal is split because a hex escape takes every hex digit that follows: "\x07done" would
  // read the d as part of the escape.
  publish_output_chunk(out, "\x1b]11;?\x07" "done");
  auto replay = replay_for_client(out.ring->ring, 0, 65'536);
  EXPECT_EQ(std::get<std::vector<OutputChunk>>(replay), (std::vector<OutputChunk>{{1, "prompt"}, {2, "done"}}));
  // The second argument is the last sequence number the client already has: 0 replays both chunks,
  // 1 only the second. Filtering must happen with and without a size cap.
  auto uncapped = replay_for_client(out.ring->ring, 1, std::nullopt);
  EXPECT_EQ(std::get<std::vector<OutputChunk>>(uncapped), (std::vector<OutputChunk>{{2, "done"}}));
  // Live output is not filtered.
  EXPECT_EQ(out.ring->ring.frames.front().data, "prompt\x1b[6n");
}

TEST(ReplayFilter, ADeviceControlBodyIsAQueryOnlyWhenItStartsWithPlusQOrDollarQ) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", false}, {"+", false}, {"+q", true}, {"$q", true}, {"+q544e", true}, {"$qm", true},
      {"+Q544e", false}, {"q+", false}, {" $q", false}, {"1$r0m", false},
  };
  // The body is what stands between the DCS opener and its terminator. The match is an exact,
  // case-sensitive prefix, so a bare "+q" counts while "+Q544e" and " $q" do not.
  for (const auto& [body, query] : cases) EXPECT_EQ(is_terminal_query_body(body), query) << body;
}

}  // namespace
}  // namespace wendro::daemon::session
