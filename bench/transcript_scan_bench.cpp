// The scans over an agent's stored transcript, as an agent load and a permission list run
// them: the current turn's lines are read newest first from the store and a few members of
// each are looked at. The stored agent has three finished turns and one still open; each
// turn holds streamed deltas, answers, tool results, permission requests of the agent and of
// a subagent, and their answers. Two shapes (the benchmark's argument):
//   0: most bytes in a few answers and tool results of tens of kilobytes;
//   1: many small streamed deltas, answers and tool results of a few words.
//
//   TranscriptScan_PendingRequests: the open requests (the subagent scan, then the turn's).
//   TranscriptScan_Rebuild:         the activity state rebuilt from the table (cache dropped).
//   TranscriptScan_Follow:          the activity state following each stored line in turn.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/agent_text_sample.hpp"
#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/engine/database.hpp"

namespace {

using namespace wendro;
using namespace wendro::db;

constexpr const char* kSession = "4c0e0f8e-4a43-4b4c-9d1f-2f4f1b0c5a77";

using bench::long_text;

struct Shape {
  unsigned deltas, answer_words, content_words, result_words;
};
constexpr Shape kShapes[] = {{40, 400, 3000, 8000}, {400, 20, 40, 30}};

// One turn's lines; `closed` ends it with a result.
void add_turn(std::vector<std::string>& out, const Shape& shape, unsigned turn, bool closed) {
  out.push_back(R"({"type":"wendro_user"})");
  for (unsigned round = 0; round < 4; ++round) {
    const unsigned n = turn * 10 + round;
    for (unsigned i = 0; i < shape.deltas; ++i)
      out.push_back(fmt::format(R"({{"type":"stream_event","session_id":"{}","parent_tool_use_id":null,"event":{{)"
                                R"("type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}"}}}}}})",
                                kSession, long_text(6, i)));
    out.push_back(fmt::format(R"({{"type":"assistant","session_id":"{}","parent_tool_use_id":null,"message":{{)"
                              R"("id":"m{}","role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":)"
                              R"("tool_use","id":"t{}","name":"Write","input":{{"file_path":"/src/app/main.cpp",)"
                              R"("content":"{}"}}}}]}}}})",
                              kSession, n, long_text(shape.answer_words, round), n,
                              long_text(shape.content_words, round + 1)));
    out.push_back(fmt::format(R"({{"type":"control_request","request_id":"r{}","request":{{"subtype":"can_use_tool",)"
                              R"("tool_name":"Write","tool_use_id":"t{}","input":{{"file_path":"/src/app/main.cpp"}}}}}})",
                              n, n));
    out.push_back(fmt::format(R"({{"type":"control_request","request_id":"s{}","request":{{"subtype":"can_use_tool",)"
                              R"("agent_id":"sub{}","tool_name":"Bash","input":{{"command":"make test"}}}}}})",
                              n, n));
    // The last round's requests stay open.
    if (closed || round < 3) {
      out.push_back(fmt::format(R"({{"type":"control_response","response":{{"request_id":"r{}","subtype":"success"}}}})", n));
      out.push_back(fmt::format(R"({{"type":"control_response","response":{{"request_id":"s{}","subtype":"success"}}}})", n));
    }
    out.push_back(fmt::format(R"({{"type":"user","session_id":"{}","parent_tool_use_id":null,"message":{{"role":)"
                              R"("user","content":[{{"type":"tool_result","tool_use_id":"t{}","content":"{}"}}]}}}})",
                              kSession, n, long_text(shape.result_words, round + 2)));
  }
  if (closed)
    out.push_back(fmt::format(R"({{"type":"result","subtype":"success","is_error":false,"session_id":"{}",)"
                              R"("result":"{}"}})",
                              kSession, long_text(200, turn)));
}

struct Transcript {
  std::vector<AgentTranscriptEntry> entries;
  std::size_t bytes = 0;
};

Transcript make_transcript(const Shape& shape) {
  std::vector<std::string> lines;
  for (unsigned turn = 0; turn < 4; ++turn) add_turn(lines, shape, turn, turn < 3);
  Transcript t;
  std::int64_t n = 0;
  for (std::string& line : lines) {
    t.bytes += line.size();
    ++n;
    t.entries.push_back(AgentTranscriptEntry{
        Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(), Timestamp(1700000000 + n, 0),
        std::move(line)});
  }
  return t;
}

const Transcript& transcript(std::int64_t shape) {
  static const Transcript t[] = {make_transcript(kShapes[0]), make_transcript(kShapes[1])};
  return t[shape];
}

// A store in a temporary folder holding one agent with the transcript above.
struct Store {
  std::filesystem::path dir;
  DatabaseHandle db;
  Uuid agent;
  explicit Store(const Transcript& t) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db = open_database(dir / "data.sqlite3").value();
    const NewAgent n{.title = "helper", .workspace_dir = "/workspace"};
    agent = Uuid::parse(create_agent(*db, n).value().id).value();
    for (const AgentTranscriptEntry& e : t.entries)
      if (!insert_agent_transcript_entry(*db, agent.to_string(), e)) std::abort();
  }
  ~Store() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

Store& store(std::int64_t shape) {
  static Store s0(transcript(0)), s1(transcript(1));
  return shape == 0 ? s0 : s1;
}

// The bytes of the open turn, which every scan reads.
std::int64_t open_turn_bytes(std::int64_t shape) {
  std::int64_t bytes = 0;
  const auto& entries = transcript(shape).entries;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->line.starts_with(R"({"type":"result")")) break;
    bytes += static_cast<std::int64_t>(it->line.size());
  }
  return bytes;
}

void TranscriptScan_PendingRequests(benchmark::State& state) {
  Store& s = store(state.range(0));
  for (auto _ : state) {
    auto pending = load_pending_agent_requests(*s.db, s.agent, AgentProvider::Claude);
    if (!pending || pending->size() != 2) std::abort();
    benchmark::DoNotOptimize(pending);
  }
  state.SetBytesProcessed(state.iterations() * open_turn_bytes(state.range(0)));
}
BENCHMARK(TranscriptScan_PendingRequests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void TranscriptScan_Rebuild(benchmark::State& state) {
  Store& s = store(state.range(0));
  auto& cache = s.db->transcript_cache();
  for (auto _ : state) {
    {
      std::lock_guard lock(cache.mutex);
      cache.by_agent.clear();
    }
    auto guard = lock_db(s.db->writer());
    auto activity = hydrate_agent_activity(guard->conn(), *s.db, s.agent, AgentProvider::Claude);
    if (!activity || !activity->is_working || !activity->awaiting_input) std::abort();
    benchmark::DoNotOptimize(activity);
  }
  state.SetBytesProcessed(state.iterations() * open_turn_bytes(state.range(0)));
}
BENCHMARK(TranscriptScan_Rebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void TranscriptScan_Follow(benchmark::State& state) {
  const Transcript& t = transcript(state.range(0));
  for (auto _ : state) {
    AgentActivityState s;
    for (const AgentTranscriptEntry& e : t.entries)
      if (!apply_transcript_entry(s, e)) std::abort();
    if (!activity_of(s).awaiting_input) std::abort();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(TranscriptScan_Follow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
