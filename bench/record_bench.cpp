// Reading and writing a SessionInfo-shaped record through the declaration engine.

#include <benchmark/benchmark.h>

#include "protocol/rec/rec.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/info.hpp"
#include "session_sample.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace wendro;

const char* const kSession = wendro::bench::kSessionText;

void ReadSessionInfoFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto s = rec::read_text<SessionInfo>(kSession);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(ReadSessionInfoFromText)->Iterations(100000);

// The measure a read from text stands beside: a plain parse of the same text.
void PlainParseSessionInfo(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(kSession);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(PlainParseSessionInfo)->Iterations(100000);

// The array form of the same record: its fields' values in declaration order.
std::string session_array_text() {
  const json::Value v = *json::parse(kSession);
  json::Array elements;
  for (const auto& f : rec::describe<SessionInfo>().fields) {
    const json::Value* member = v.find(f.key);
    elements.push_back(member ? *member : json::Value());
  }
  return json::to_compact(json::Value(std::move(elements)));
}

void ReadSessionInfoArrayFromText(benchmark::State& state) {
  const std::string text = session_array_text();
  for (auto _ : state) {
    auto s = rec::read_text<SessionInfo>(text);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(ReadSessionInfoArrayFromText)->Iterations(100000);

void PlainParseSessionInfoArray(benchmark::State& state) {
  const std::string text = session_array_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(PlainParseSessionInfoArray)->Iterations(100000);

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

// What a fresh client connection reads before its first reply, as a daemon with default
// settings and nothing running sends it: the sign-in's answer and the pushes that follow it.
// A tool call reads all of them, on its path, for every call.
void ReadFirstMessagesOfAConnection(benchmark::State& state) {
  static const char* const kTexts[] = {
      R"({"type":"auth_result","success":true,"message":"authenticated","daemon_version":"1.15.71","platform":"linux-x64","cluster_token":"9db7bdb3b09a276b9b71c2b1062359a04791830abd6a8989a2eafb693e9c9c43","node_name":"vm","build_date":"2026-12-14T00:33:51Z","connection_id":"e0cc62e7-a9e0-4c1d-b93c-17dd0d5f0f9b"})",
      R"({"type":"feature_flags","flags":[{"id":"factory.step_run","enabled":false,"source":"default"},{"id":"factory.evidence","enabled":false,"source":"default"},{"id":"factory.share","enabled":false,"source":"default"},{"id":"factory.goals","enabled":false,"source":"default"},{"id":"chat.voice","enabled":false,"source":"default"},{"id":"workspace.layouts","enabled":false,"source":"default"},{"id":"factory.card_journal","enabled":false,"source":"default"},{"id":"tasks.failover","enabled":false,"source":"default"},{"id":"tasks.agent_executor","enabled":false,"source":"default"},{"id":"reports.reply_live","enabled":false,"source":"default"},{"id":"team.members","enabled":false,"source":"default"},{"id":"app.multi_profile","enabled":false,"source":"default"}],"cluster":{"early_access":false,"overrides":{},"updated_at":0}})",
      R"({"type":"session_list","sessions":[]})",
      R"({"type":"task_list","tasks":[]})",
  };
  const char* const text = kTexts[state.range(0)];
  for (auto _ : state) {
    auto m = read_server_message(text);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(ReadFirstMessagesOfAConnection)->DenseRange(0, 3)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
