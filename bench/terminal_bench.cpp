// Speed of the terminal emulator on a large generated session output of about 141.6 MB: build
// logs, coloured compiler messages, progress bars redrawn with carriage returns, text with wide
// and combining characters, and a full-screen program repainting in the alternate screen, fed
// in 4 KiB chunks as a session's output arrives. Goal: at least 100 MB/s.
// Also the whole snapshot of a smaller stored output (replay and rendering).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

void BM_FeedEmulator(benchmark::State& state) {
  const std::string& data = stream();
  for (auto _ : state) {
    auto term = wendro::terminal::new_terminal_emulator(120, 40, 10'000);
    std::string_view rest = data;
    while (!rest.empty()) {
      const std::size_t n = std::min(kChunk, rest.size());
      wendro::terminal::feed_terminal(term, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(term.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FeedEmulator)->Unit(benchmark::kMillisecond)->Iterations(3);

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

}  // namespace

BENCHMARK_MAIN();
