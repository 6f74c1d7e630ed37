// What the idle watch of a terminal session costs beside the output path it reads from, and how
// soon after the prompt appears it reports the agent idle.
// - BM_OutputPathAlone: the work every chunk costs without a watch: its copy into the session's
//   replay ring (a bounded byte ring, as the output path keeps one).
// - BM_WatchPlainOutput: the watch over the same chunks of ordinary program output (the signal
//   scan and the busy-hint filter; no screen, since no hint shows).
// - BM_WatchBusyScreen: the same while the agent's busy hint shows, so that the watch keeps a
//   screen emulator and feeds every chunk to it.
// Bytes per second give the CPU per MB of each; the watch's extra share is
// (1/watch - 1/path) / (1/path).
// - BM_PromptToIdleEvent: from the chunk that clears the busy hint to the idle event, with the
//   deadlines run when they fall due (the watch's own timers: 300 ms screen grace and the 1.5 s
//   idle delay); reported as the watch's time, in ms, beside its CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "util/agent_watch/idle_watch.hpp"

namespace {

using namespace std::chrono_literals;
namespace aw = wendro::agent_watch;

const aw::Instant t0{};

std::vector<aw::TitlePatternSpec> default_patterns() {
  return {{"claude", "^\\s*[\\x{25D0}\\x{25D1}]"}, {"codex", "^\\s*[\\x{2800}-\\x{28FF}]"}, {"opencode", "^\\s*OC\\s*\\|"}};
}

struct NullSession : aw::WatchEnvironment {
  std::size_t events = 0;
  bool idle = false;
  void working(bool) override { ++events; }
  void progress(const std::optional<aw::TerminalProgress>&) override { ++events; }
  void done(bool) override { ++events; }
  void attention(bool, const std::optional<std::string>&, const std::optional<std::string>&) override { ++events; }
  void send_agent_idle_event(std::string, std::optional<std::string>) override { idle = true; }
  void terminal_title(std::string) override { ++events; }
  bool session_exists() override { return true; }
  std::optional<std::string> session_display_name() override { return std::nullopt; }
  bool agent_processes_active() override { return false; }
  void reply_to_status_query(std::string_view) override {}
};

// 4 KiB chunks of build-log-like lines with colour codes, as a compiler's output looks.
std::vector<std::string> plain_chunks(std::size_t total) {
  std::vector<std::string> out;
  std::string chunk;
  for (std::size_t n = 0; out.size() * 4096 < total; ++n) {
    chunk += "\x1b[32m[" + std::to_string(n % 1000) + "/1000]\x1b[0m Building CXX object src/module_" +
             std::to_string(n) + ".cpp.o\r\n";
    if (chunk.size() >= 4096) {
      out.push_back(std::move(chunk));
      chunk.clear();
    }
  }
  return out;
}

const std::string kBusyHint = "\x1b[24;1H\x1b[2KWorking (3s \xe2\x80\xa2 esc to interrupt)";

// The session's replay ring stand-in: the newest 4 MiB of output.
struct Ring {
  std::deque<std::string> chunks;
  std::size_t bytes = 0;
  void push(const std::string& c) {
    chunks.push_back(c);
    bytes += c.size();
    while (bytes > (4u << 20)) {
      bytes -= chunks.front().size();
      chunks.pop_front();
    }
  }
};

void BM_OutputPathAlone(benchmark::State& state) {
  const auto chunks = plain_chunks(8u << 20);
  Ring ring;
  std::size_t bytes = 0;
  for (auto _ : state)
    for (const auto& c : chunks) {
      ring.push(c);
      bytes += c.size();
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_OutputPathAlone)->Unit(benchmark::kMillisecond);

void run_watch(benchmark::State& state, bool busy) {
  const auto chunks = plain_chunks(8u << 20);
  NullSession env;
  aw::AgentIdleWatch watch(aw::compile_agent_detection_patterns(default_patterns()), env);
  Ring ring;
  if (busy) watch.on_chunk(kBusyHint, t0);
  std::size_t bytes = 0;
  auto now = t0;
  for (auto _ : state)
    for (const auto& c : chunks) {
      now += 1ms;
      ring.push(c);
      watch.on_chunk(c, now);
      // Output that scrolled the hint away shows it again, as an agent's status line does.
      if (busy) watch.on_chunk(kBusyHint, now);
      bytes += c.size();
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["screen"] = watch.has_emulator() ? 1 : 0;
}

void BM_WatchPlainOutput(benchmark::State& state) { run_watch(state, false); }
BENCHMARK(BM_WatchPlainOutput)->Unit(benchmark::kMillisecond);

void BM_WatchBusyScreen(benchmark::State& state) { run_watch(state, true); }
BENCHMARK(BM_WatchBusyScreen)->Unit(benchmark::kMillisecond);

void BM_PromptToIdleEvent(benchmark::State& state) {
  double last_ms = 0;
  for (auto _ : state) {
    NullSession env;
    aw::AgentIdleWatch watch(aw::compile_agent_detection_patterns(default_patterns()), env);
    watch.on_chunk(kBusyHint, t0);
    const auto cleared = t0 + 2s;
    watch.on_chunk("\x1b[24;1H\x1b[2K> ", cleared);
    aw::Instant at = cleared;
    while (!env.idle) {
      auto due = watch.next_deadline();
      if (!due) break;
      at = *due;
      watch.on_deadline(at);
    }
    last_ms = std::chrono::duration<double, std::milli>(at - cleared).count();
  }
  state.counters["prompt_to_idle_ms"] = last_ms;
}
BENCHMARK(BM_PromptToIdleEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
