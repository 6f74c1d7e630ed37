// The usage ingest over one account's transcripts: the first pass over every file, then a
// second pass with nothing new, which should only look at each file's size and time:
//   bench_usage_ingest_bench [files=10000] [megabytes=1024] [repeats of the second pass=5]
// Four files in five are Claude Code project transcripts (tool results without usage, replies
// of one to three lines per message), one in five Codex day files. The files are read from the
// page cache (they were just written); the store is a fresh database in the same folder.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/file_ingest.hpp"
#include "util/timestamp.hpp"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

std::string filler(std::mt19937& rng, std::size_t bytes) {
  static const char* kWords[] = {"the", "function", "returns", "a", "value", "when", "called", "with", "config", "path",
                                 "error", "handler", "test", "build", "file", "line", "module", "import", "struct", "fix"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[rng() % std::size(kWords)];
    out += ' ';
  }
  return out;
}

std::string at(std::int64_t t) { return Timestamp(t, 0).to_rfc3339(); }

std::string claude_file(std::mt19937& rng, std::size_t bytes, int file, std::int64_t start) {
  std::string out;
  int message = 0;
  std::int64_t t = start;
  while (out.size() < bytes) {
    out += R"({"type":"user","timestamp":")" + at(t) + R"(","message":{"role":"user","content":[{"type":"tool_result","content":")" +
           filler(rng, 1500 + rng() % 4000) + "\"}]}}\n";
    const std::string id = fmt::format("msg_{}_{}", file, ++message);
    const int lines = 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < lines; ++l)
      out += R"({"type":"assistant","timestamp":")" + at(t + 2) + R"(","cwd":"/home/dev/repo","sessionId":"s)" + std::to_string(file) +
             R"(","message":{"id":")" + id + R"(","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" +
             filler(rng, 300 + rng() % 1200) +
             R"("}],"usage":{"input_tokens":12,"cache_creation_input_tokens":900,"cache_read_input_tokens":40000,"output_tokens":350,"cache_creation":{"ephemeral_1h_input_tokens":0}}}})" +
             "\n";
    t += 30;
  }
  return out;
}

std::string codex_file(std::mt19937& rng, std::size_t bytes, std::int64_t start) {
  std::string out = R"({"timestamp":")" + at(start) + R"(","type":"session_meta","payload":{"id":"0199a213-81c0-7800-8aa1-bbab2a035a53","cwd":"/home/dev/repo"}})" "\n" +
                    R"({"timestamp":")" + at(start) + R"(","type":"turn_context","payload":{"model":"gpt-5","cwd":"/home/dev/repo"}})" "\n";
  std::uint64_t total = 0;
  std::int64_t t = start;
  while (out.size() < bytes) {
    out += R"({"timestamp":")" + at(t) + R"(","type":"response_item","payload":{"type":"message","content":")" + filler(rng, 1000 + rng() % 3000) + "\"}}\n";
    total += 1500;
    out += R"({"timestamp":")" + at(t + 1) + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
           std::to_string(total) + R"(},"last_token_usage":{"input_tokens":1200,"cached_input_tokens":800,"output_tokens":300}}}})" "\n";
    t += 30;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::uint64_t megabytes = argc > 2 ? static_cast<std::uint64_t>(std::atoll(argv[2])) : 1024;
  const std::size_t per_file = static_cast<std::size_t>(megabytes * 1'000'000 / static_cast<std::uint64_t>(files));
  std::string tmpl = (fs::temp_directory_path() / "wendro-usage-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const fs::path home = work / "home";
  const std::int64_t now = Timestamp::now().seconds();
  const std::int64_t start = now - 3 * 86'400;
  std::mt19937 rng(11);
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    fs::path file;
    std::string text;
    if (i % 5 == 4) {
      file = home / ".codex/sessions" / Timestamp(start, 0).to_rfc3339().substr(0, 4) / Timestamp(start, 0).to_rfc3339().substr(5, 2) /
             Timestamp(start, 0).to_rfc3339().substr(8, 2) / fmt::format("rollout-{:05}.jsonl", i);
      text = codex_file(rng, per_file, start + i);
    } else {
      file = home / ".claude/projects" / fmt::format("-home-dev-repo{:03}", i / 100) / fmt::format("session-{:05}.jsonl", i);
      text = claude_file(rng, per_file, i, start + i);
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    total += text.size();
  }
  std::cout << fmt::format("transcripts: {} files, {:.1f} MB\n", files, static_cast<double>(total) / 1e6);

  auto db = db::open_database(work / "data.sqlite3");
  if (!db) {
    std::cerr << db.error().to_string() << "\n";
    return 1;
  }
  const daemon::usage::SignInReader no_sign_in;
  // The first pass once; the pass with nothing new, best of `repeats` (the figure is the best).
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<const char*> labels{"first pass"};
  for (int i = 0; i < repeats; ++i) labels.push_back("second pass (nothing new)");
  for (const char* label : labels) {
    const auto began = std::chrono::steady_clock::now();
    auto counted = daemon::usage::ingest_account_transcripts(daemon::usage::AccountPass{**db, "dev", home, now, no_sign_in});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!counted) {
      std::cerr << counted.error().to_string() << "\n";
      return 1;
    }
    std::cout << fmt::format("{}: {:.3f} s, {:.0f} MB/s, {} files read, {} responses, {} failed\n", label, seconds,
                             static_cast<double>(total) / 1e6 / seconds, counted->sources, counted->responses, counted->failed);
  }
  {
    // What the pass with nothing new spends reading the stored read positions alone.
    const auto began = std::chrono::steady_clock::now();
    auto states = db::load_usage_file_facts_under(**db, home.string() + "/");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << fmt::format("of which reading the stored positions: {:.3f} s ({} states)\n", seconds, states ? states->size() : 0);
  }
  fs::remove_all(work);
  return 0;
}
