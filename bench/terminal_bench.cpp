// Speed of the terminal emulator on a large generated session output of about 141.6 MB: build
// logs, coloured compiler messages, progress bars redrawn with carriage returns, text with wide
// and combining characters, and a full-screen program repainting in the alternate screen, fed
// in 4 KiB chunks as a session's output arrives. Goal: at least 100 MB/s.
// Also the whole snapshot of a smaller stored output (replay and rendering), and the same
// stream through the emulator library's own layers alone, with callbacks that do nothing: its
// parser (which the emulator reads the output with), and for comparison its parser and state
// machine, and its full screen model (which the emulator's own state and screen replace).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <vterm.h>

#include <random>
#include <string>
#include <vector>

#include "util/terminal/emulator.hpp"
#include "util/terminal/snapshot.hpp"

namespace {

constexpr std::size_t kStreamBytes = 141'600'000;
constexpr std::size_t kChunk = 4096;

std::string generate_stream(std::size_t target) {
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const char* const kWords[] = {"compiling", "src/session/output.cpp", "warning:", "unused", "variable",
                                       "linking",   "target",                 "test",     "passed", "agent"};
  std::string out;
  out.reserve(target + 4096);
  while (out.size() < target) {
    switch (pick(10)) {
      case 0:  // a coloured compiler message
        out += fmt::format("\x1b[1m{}:{}:{}: \x1b[35mwarning:\x1b[0m unused variable '\x1b[1mx{}\x1b[0m'\r\n",
                           kWords[1], pick(900), pick(80), pick(99));
        break;
      case 1:  // a progress bar redrawn in place
        for (int p = 0; p <= 100; p += 10)
          out += fmt::format("\r[{:<20}] {:3}%", std::string(static_cast<std::size_t>(p / 5), '#'), p);
        out += "\r\n";
        break;
      case 2:  // wide and combining characters
        out += "\xe6\x9e\x84\xe5\xbb\xba \xe5\xae\x8c\xe6\x88\x90 e\xcc\x81t\xc3\xa9 \xf0\x9f\x9a\x80 done\r\n";
        break;
      case 3:  // a full-screen program's repaint
        out += "\x1b[?1049h\x1b[H\x1b[2J";
        for (int row = 1; row <= 24; ++row)
          out += fmt::format("\x1b[{};1H\x1b[2K\x1b[7m{:>3}\x1b[0m {}", row, row, kWords[pick(10)]);
        out += "\x1b[?1049l";
        break;
      default: {  // plain build log lines
        std::string line;
        for (std::size_t w = 0, n = 4 + pick(10); w < n; ++w) {
          line += kWords[pick(10)];
          line += ' ';
        }
        out += line;
        out += "\r\n";
      }
    }
  }
  return out;
}

const std::string& stream() {
  static const std::string s = generate_stream(kStreamBytes);
  return s;
}

// The argument is the chunk size.
void BM_FeedEmulator(benchmark::State& state) {
  const std::string& data = stream();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto term = wendro::terminal::new_terminal_emulator(120, 40, 10'000);
    std::string_view rest = data;
    while (!rest.empty()) {
      const std::size_t n = std::min(chunk, rest.size());
      wendro::terminal::feed_terminal(term, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(term.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FeedEmulator)->Arg(kChunk)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3);

// The holder benchmark's 141.6 MB file as a terminal shows it: lines of 79 printable
// characters, each ended by a carriage return and a line feed (the terminal's output newline
// mapping), fed in 4 KiB chunks.
void BM_FeedPlainLines(benchmark::State& state) {
  static const std::string data = [] {
    std::string line;
    for (int i = 0; i < 79; ++i) line.push_back(static_cast<char>('!' + i % 90));
    line += "\r\n";
    std::string out;
    out.reserve(kStreamBytes + line.size());
    while (out.size() < kStreamBytes) out += line;
    return out;
  }();
  for (auto _ : state) {
    auto term = wendro::terminal::new_terminal_emulator(120, 40, 10'000);
    for (std::string_view rest = data; !rest.empty();) {
      const std::size_t n = std::min(kChunk, rest.size());
      wendro::terminal::feed_terminal(term, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(term.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FeedPlainLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stream in chunks through a library object set up by `setup` (which may install callbacks).
template <class Setup>
void feed_library(benchmark::State& state, Setup setup) {
  const std::string& data = stream();
  for (auto _ : state) {
    VTerm* vt = vterm_new(40, 120);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, [](const char*, std::size_t, void*) {}, nullptr);
    setup(vt);
    std::string_view rest = data;
    while (!rest.empty()) {
      const std::size_t n = std::min(kChunk, rest.size());
      vterm_input_write(vt, rest.data(), n);
      rest.remove_prefix(n);
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_LibraryParserOnly(benchmark::State& state) {
  static const VTermParserCallbacks kNothing = {
      [](const char*, std::size_t, void*) { return 1; }, [](unsigned char, void*) { return 1; },
      [](const char*, std::size_t, void*) { return 1; },
      [](const char*, const long[], int, const char*, char, void*) { return 1; },
      [](const char*, std::size_t, void*) { return 1; }, [](const char*, std::size_t, void*) { return 1; },
      nullptr,
  };
  feed_library(state, [](VTerm* vt) { vterm_parser_set_callbacks(vt, &kNothing, nullptr); });
}
BENCHMARK(BM_LibraryParserOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibraryStateOnly(benchmark::State& state) {
  // Glyphs, moves and scrolls are taken and dropped: no screen behind the state machine.
  static const VTermStateCallbacks kNothing = {
      [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
      [](VTermPos, VTermPos, int, void*) { return 1; },
      [](VTermRect, int, int, void*) { return 1; },
      [](VTermRect, VTermRect, void*) { return 1; },
      [](VTermRect, int, void*) { return 1; },
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  feed_library(state, [](VTerm* vt) {
    VTermState* st = vterm_obtain_state(vt);
    vterm_state_set_callbacks(st, &kNothing, nullptr);
    vterm_state_reset(st, 1);
  });
}
BENCHMARK(BM_LibraryStateOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibraryScreen(benchmark::State& state) {
  // The library's own screen with scrollback handed to a callback that drops it.
  static const VTermScreenCallbacks kNothing = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      [](int, const VTermScreenCell*, void*) { return 1; }, nullptr,
  };
  feed_library(state, [](VTerm* vt) {
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &kNothing, nullptr);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  });
}
BENCHMARK(BM_LibraryScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SnapshotStoredOutput(benchmark::State& state) {
  const std::string& data = stream();
  std::vector<std::string> stored;
  for (std::size_t off = 0; off < 8'000'000; off += kChunk) stored.push_back(data.substr(off, kChunk));
  std::size_t bytes = 0;
  for (const auto& c : stored) bytes += c.size();
  for (auto _ : state) {
    auto snap = wendro::terminal::snapshot_session_output(stored, {120, 40});
    benchmark::DoNotOptimize(snap.rendered_lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotStoredOutput)->Unit(benchmark::kMillisecond);

// What a resync of a terminal running `yes` with output processing off rebuilds: the newest
// MiB of "y\n" lines (the replay budget) in 4 KiB chunks, on an 80x24 screen.
void BM_SnapshotOfYes(benchmark::State& state) {
  std::string chunk;
  while (chunk.size() < 4096) chunk += "y\n";
  std::vector<std::string> stored((1u << 20) / chunk.size(), chunk);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto snap = wendro::terminal::snapshot_session_output(stored, {80, 24});
    rows = snap.rendered_lines.size();
    benchmark::DoNotOptimize(snap.rendered_lines.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored.size() * chunk.size()));
}
BENCHMARK(BM_SnapshotOfYes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
