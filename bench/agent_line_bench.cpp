// Reading an SDK-mode agent's output lines as the daemon does for each one: the permission
// tracker and the conversation id reader look at a few members of every line. Lines of one
// turn as an agent writes them: many small streamed deltas, a few answers and tool results of
// tens of kilobytes.
//
//   AgentLines_Document: the line read into an arena document (what the daemon does).
//   AgentLines_Tree:     the same line read into a tree of Values, for comparison.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/agent_text_sample.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/sdk/permissions.hpp"
#include "util/json/document.hpp"
#include "util/json/parser.hpp"

namespace {

using namespace wendro;
using daemon::session::extract_conversation_id;
using daemon::session::PendingPermissions;
using daemon::session::track_permission_request;

constexpr const char* kSession = "4c0e0f8e-4a43-4b4c-9d1f-2f4f1b0c5a77";

using bench::long_text;

struct Lines {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
};

const Lines& turn_lines() {
  static const Lines l = [] {
    Lines l;
    auto add = [&l](std::string line) {
      l.bytes += line.size();
      l.lines.push_back(std::move(line));
    };
    for (unsigned round = 0; round < 4; ++round) {
      for (unsigned i = 0; i < 40; ++i)
        add(fmt::format(R"({{"type":"stream_event","session_id":"{}","parent_tool_use_id":null,"event":{{"type":)"
                        R"("content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}"}}}}}})",
                        kSession, long_text(6, i)));
      add(fmt::format(R"({{"type":"assistant","session_id":"{}","parent_tool_use_id":null,"message":{{"id":"m{}",)"
                      R"("role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","id":"t{}",)"
                      R"("name":"Write","input":{{"file_path":"/src/app/main.cpp","content":"{}"}}}}]}}}})",
                      kSession, round, long_text(400, round), round, long_text(3000, round + 1)));
      add(fmt::format(R"({{"type":"control_request","request_id":"r{}","request":{{"subtype":"can_use_tool",)"
                      R"("tool_name":"Write","tool_use_id":"t{}","input":{{"file_path":"/src/app/main.cpp"}}}}}})",
                      round, round));
      add(fmt::format(R"({{"type":"user","session_id":"{}","message":{{"role":"user","content":[{{"type":)"
                      R"("tool_result","tool_use_id":"t{}","content":"{}"}}]}}}})",
                      kSession, round, long_text(8000, round + 2)));
    }
    add(fmt::format(R"({{"type":"result","subtype":"success","is_error":false,"session_id":"{}","result":"{}"}})",
                    kSession, long_text(200, 9)));
    return l;
  }();
  return l;
}

void AgentLines_Document(benchmark::State& state) {
  const Lines& l = turn_lines();
  PendingPermissions permissions;
  for (auto _ : state)
    for (const std::string& line : l.lines) {
      auto doc = json::Document::read(line);
      if (!doc) continue;
      track_permission_request(permissions, doc->root());
      auto id = extract_conversation_id(AgentProvider::Claude, doc->root());
      benchmark::DoNotOptimize(id);
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes));
}
BENCHMARK(AgentLines_Document);

void AgentLines_Tree(benchmark::State& state) {
  const Lines& l = turn_lines();
  PendingPermissions permissions;
  for (auto _ : state)
    for (const std::string& line : l.lines) {
      auto value = json::parse(line);
      if (!value) continue;
      track_permission_request(permissions, *value);
      auto id = extract_conversation_id(AgentProvider::Claude, *value);
      benchmark::DoNotOptimize(id);
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes));
}
BENCHMARK(AgentLines_Tree);

}  // namespace

BENCHMARK_MAIN();
