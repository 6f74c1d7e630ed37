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

}  // namespace

BENCHMARK_MAIN();
