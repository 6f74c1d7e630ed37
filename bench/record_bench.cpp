// Reading and writing a SessionInfo-shaped record through the declaration engine.

#include <benchmark/benchmark.h>

#include "protocol/rec/rec.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/session_info.hpp"
#include "session_sample.hpp"
#include "util/json/parser.hpp"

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
