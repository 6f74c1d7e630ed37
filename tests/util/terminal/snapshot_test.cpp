#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peak_heap.hpp"
#include "util/terminal/snapshot.hpp"

namespace wendro::terminal {
namespace {

using Texts = std::vector<std::string>;

std::vector<StoredChunk> texts(std::vector<std::string> chunks) {
  std::vector<StoredChunk> out;
  for (auto& c : chunks) out.push_back({std::move(c), std::nullopt});
  return out;
}
StoredChunk marker(std::uint16_t cols, std::uint16_t rows) { return {{}, TerminalSize{cols, rows}}; }

std::string joined(const Texts& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

TEST(TerminalSnapshot, StreamsGiveExactTexts) {
  struct Case {
    const char* name;
    std::vector<StoredChunk> chunks;
    std::uint16_t cols, rows;
    Texts lines;
    std::optional<std::string> restore;
  } cases[] = {
      {"plain lines", texts({"hello\r\n", "world\r\n"}), 20, 4,
       {"hello\r\n", "world\r\n\r\n\x1b[1F\x1b[1G"}, std::nullopt},
      {"cursor movement", texts({"abc\x1b[1;2HX"}), 10, 2, {"aXc\r\n\x1b[1F\x1b[3G"}, std::nullopt},
      {"full-screen program in the alternate screen",
       texts({"$ vim\r\n", "\x1b[?1049h\x1b[H\x1b[2J~\r\n~\x1b[1;1H"}), 10, 3,
       {"$ vim\r\n\r\n\x1b[1F\x1b[1G"},
       // The alternate screen, then the cursor the program saved on entering it.
       "\x1b[?1049h\x1b[H~\r\n~\x1b[1;1H\x1b[0m\x1b[2;1H\x1b" "7\x1b[0m\x1b[1;1H"},
      {"program left the alternate screen", texts({"$ top\r\n", "\x1b[?1049h\x1b[Hbusy", "\x1b[?1049l$ "}), 10, 3,
       {"$ top\r\n", "$\r\n\x1b[1F\x1b[3G"}, "\x1b[0m\x1b[2;1H\x1b" "7\x1b[0m\x1b[2;3H"},
      {"resize mid-stream", {{"abcdefgh\r\n", {}}, marker(4, 3), {"123456", {}}}, 10, 3,
       {"abcd\r\n", "1234\r\n", "56\x1b[3G"}, std::nullopt},
      {"wide and combining characters", texts({"\xe4\xb8\xad" "e\xcc\x81"}), 10, 2,
       {"\xe4\xb8\xad" "e\xcc\x81\r\n\x1b[1F\x1b[4G"}, std::nullopt},
      {"character split across chunks", texts({"caf\xc3", "\xa9!"}), 10, 1, {"caf\xc3\xa9!\x1b[6G"}, std::nullopt},
      {"pending wrap writes the last cell again", texts({"abcd"}), 4, 2, {"abcd\r\n\x1b[1F\x1b[4G"},
       "\x1b[1;4H\x1b[0md\x1b[0m"},
      {"pending wrap after a wide character", texts({"ab\xe4\xb8\xad"}), 4, 2,
       {"ab\xe4\xb8\xad\r\n\x1b[1F\x1b[4G"}, "\x1b[1;3H\x1b[0m\xe4\xb8\xad\x1b[0m"},
      {"cut off inside SGR", texts({"text\x1b[1;3"}), 10, 1, {"text\x1b[5G"}, "\x1b[1;3"},
      {"complete SGR at the end", texts({"text\x1b[0m"}), 10, 1, {"text\x1b[5G"}, std::nullopt},
      {"cut off title", texts({"a\x1b]0;ti", "tle"}), 10, 1, {"a\x1b[2G"}, "\x1b]0;title"},
      {"finished title", texts({"a\x1b]0;title\x1b\\"}), 10, 1, {"a\x1b[2G"}, std::nullopt},
      {"lone escape", texts({"a\x1b"}), 10, 1, {"a\x1b[2G"}, "\x1b"},
      {"escape with intermediate", texts({"a\x1b("}), 10, 1, {"a\x1b[2G"}, "\x1b("},
      {"empty output", {}, 80, 24, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto snap = snapshot_terminal(c.chunks, c.cols, c.rows, c.cols);
    EXPECT_EQ(snap.rendered_lines, c.lines) << c.name;
    EXPECT_EQ(snap.restore, c.restore) << c.name;
  }
}

TEST(TerminalSnapshot, SessionOutputStartsAtTheLastMarkersSize) {
  auto snap = snapshot_session_output({"abcdef", "__WENDRO_RESIZE__:3x2", "__WENDRO_RESIZE__:bad"}, {80, 24});
  // At 3 columns the text wraps; the bad marker is ordinary text.
  EXPECT_EQ(joined(snap.rendered_lines), "abc\r\ndef\r\n__W\r\nEND\r\nRO_\r\nRES\r\nIZE\r\n__:\r\nbad\x1b[3G");
  EXPECT_EQ(parse_resize_marker("__WENDRO_RESIZE__:120x40"), (TerminalSize{120, 40}));
  EXPECT_FALSE(parse_resize_marker("__WENDRO_RESIZE__:70000x40"));
  EXPECT_FALSE(parse_resize_marker("__WENDRO_RESIZE__:12x"));
  EXPECT_FALSE(parse_resize_marker("x__WENDRO_RESIZE__:1x1"));
}

TEST(TerminalSnapshot, ScrollbackEstimate) {
  EXPECT_EQ(snapshot_scrollback_lines({}, 80), 10000u);
  EXPECT_EQ(snapshot_scrollback_lines(texts({std::string(50000, 'x')}), 80), 10000u);  // cursor-only growth
  EXPECT_EQ(snapshot_scrollback_lines(texts({std::string(20000, '\n')}), 80), 20250u);
  EXPECT_EQ(snapshot_scrollback_lines({{std::string(8000, 'x'), {}}, marker(0, 1), {std::string(20000, '\f'), {}}}, 1),
            8000u + 20000u + 20000u);
  EXPECT_EQ(snapshot_scrollback_lines(texts({std::string(500000, '\n')}), 1), 200000u);
}

// A shrink followed by a full repaint blanks the old screen first, so that its rows do not come
// back as scrollback.
TEST(TerminalSnapshot, RepaintAfterShrink) {
  auto run = [](std::vector<StoredChunk> after_marker, bool alt) {
    std::vector<StoredChunk> chunks{{alt ? "\x1b[?1049h\x1b[2;1Hold" : "\x1b[2;1Hold", {}}, marker(10, 30)};
    for (auto& c : after_marker) chunks.push_back(std::move(c));
    auto snap = snapshot_terminal(chunks, 10, 40, 10);
    return joined(snap.rendered_lines) + snap.restore.value_or("");
  };
  std::string erases15, erases14;
  for (int i = 0; i < 15; ++i) erases15 += "\x1b[2K";
  erases14 = erases15.substr(4);
  EXPECT_EQ(run(texts({"\x1b[H" + erases15}), false).find("old"), std::string::npos);
  EXPECT_NE(run(texts({"\x1b[H" + erases14}), false).find("old"), std::string::npos);
  // The home may come a few chunks after the marker, the erases chunk by chunk after it.
  EXPECT_EQ(run(texts({"x", "\x1b[H" + erases14, "\x1b[2K"}), false).find("old"), std::string::npos);
  std::vector<StoredChunk> late = texts(std::vector<std::string>(16, "y"));
  late.push_back({"\x1b[H" + erases15, {}});
  EXPECT_NE(run(late, false).find("old"), std::string::npos);
  // A full-screen program in the alternate screen keeps its screen.
  EXPECT_NE(run(texts({"\x1b[H" + erases15}), true).find("old"), std::string::npos);
}

}  // namespace
}  // namespace wendro::terminal

namespace wendro::terminal {
namespace {

// A style change after text that reached the last column leaves the wrap pending: the next
// character still goes to the next row, so the restore has to set up the pending wrap again.
TEST(TerminalSnapshot, PendingWrapOutlastsAStyleChange) {
  auto snap = snapshot_terminal(texts({"abcd\x1b[1m"}), 4, 2, 4);
  EXPECT_EQ(snap.rendered_lines, (Texts{"abcd\r\n\x1b[1F\x1b[4G"}));
  EXPECT_EQ(snap.restore, "\x1b[0;1m\x1b[1;4H\x1b[0md\x1b[0;1m");
}

}  // namespace
}  // namespace wendro::terminal

namespace wendro::terminal {
namespace {

// A replay of a long scrollback (a program printing lines without end) is held and rendered
// within a bound: the cells of every line are never held at once (30,000 short lines took
// about 270 MiB so, a full scrollback of 200,000 nearly 1.8 GiB), and a line kept in the
// scrollback keeps only the cells it uses (15,000 lines of 60 characters at 200 columns kept
// 200 cells each, about 50 MiB).
TEST(TerminalSnapshot, ALongScrollbackIsHeldAndRenderedWithinABound) {
  if (!testing::PeakHeap::measurable) GTEST_SKIP() << "heap peaks are counted in sanitizer builds only";
  struct Case {
    const char* name;
    std::string line;
    int lines;
    std::uint16_t cols;
  } cases[] = {
      {"short lines", "y\r\n", 30'000, 80},
      {"long lines on a wide terminal", std::string(60, 'x') + "\r\n", 15'000, 200},
  };
  for (const auto& c : cases) {
    std::string output;
    for (int i = 0; i < c.lines; ++i) output += c.line;
    const auto chunks = texts({output});
    std::size_t peak = 0;
    TerminalSnapshot snap;
    {
      testing::PeakHeap heap;
      snap = snapshot_terminal(chunks, c.cols, 24, c.cols);
      peak = heap.peak_bytes();
    }
    ASSERT_EQ(snap.rendered_lines.size(), static_cast<std::size_t>(c.lines)) << c.name;
    EXPECT_EQ(snap.rendered_lines.front(), c.line) << c.name;
    EXPECT_LT(peak, std::size_t{24} << 20) << c.name << ": peak heap " << (peak >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace wendro::terminal
