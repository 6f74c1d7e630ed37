// Reading and writing a SessionInfo-shaped record through the declaration engine.

#include <benchmark/benchmark.h>

#include "protocol/rec/rec.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/session_info.hpp"
#include "util/json/parser.hpp"

namespace {

using namespace wendro;

const char* kSession =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"build","mode":"pty","working_dir":"/home/u/src/app",)"
    R"("model":"large","created_at":"2024-01-02T03:04:05.123Z","last_active":"2024-01-02T04:05:06Z",)"
    R"("attached_clients":2,"project_id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":{"type":"shell",)"
    R"("command":"bash","args":["-l"]},"provider":"codex","hidden":false,"is_team_leader":false,)"
    R"("tags":["ci","nightly"],"owner":{"device":"laptop","user":"u","team_shared":false},"pty_cols":120,)"
    R"("pty_rows":40,"terminal_title":"make test","agent_working":true,"agent_done":false,"agent_running":true,)"
    R"("awaiting_input":false,"subagents":[{"tool_use_id":"t1","name":"helper","background":true,"status":"running"}],)"
    R"("progress":{"state":"normal","percent":40}})";

void ReadSessionInfoFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto s = rec::read_text<SessionInfo>(kSession);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(ReadSessionInfoFromText)->Iterations(100000);

void ReadSessionInfoBuffered(benchmark::State& state) {
  const json::Value v = *json::parse(kSession);
  for (auto _ : state) {
    auto s = rec::read<SessionInfo>(v);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(ReadSessionInfoBuffered)->Iterations(100000);

void WriteSessionInfo(benchmark::State& state) {
  const SessionInfo s = *rec::read_text<SessionInfo>(kSession);
  for (auto _ : state) {
    std::string text = rec::to_json(s);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(WriteSessionInfo)->Iterations(100000);

void ReadServerEnvelope(benchmark::State& state) {
  const std::string text = std::string(R"({"type":"session_updated","session":)") + kSession + "}";
  for (auto _ : state) {
    auto m = read_server_message(text);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(ReadServerEnvelope)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
