// git on a large project, as the daemon serves it beside git itself: a repository of 50,000
// files and 20,000 commits made with git fast-import (with the commit graph that git's own
// maintenance writes), then `git_status` against `git status --porcelain=v2` and one page of
// `git_log` (50 commits, with references) against `git log -n 50`. The served side includes
// the hardened run (the configuration overrides, the content-filter lookup, the clean
// environment), parsing and the reply's JSON text. Goal: within 1.2 of the bare commands.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "daemon/git/history/history.hpp"
#include "daemon/git/changes/status.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wendro;
using namespace wendro::daemon::git;

constexpr int kFiles = 50'000;
constexpr int kCommits = 20'000;

platform::RunOutput run_in(const fs::path& dir, std::vector<std::string> args, std::string_view input = "") {
  platform::ProcessOptions o;
  o.program = platform::find_on_path("git").value();
  o.args = std::move(args);
  o.working_dir = dir;
  auto r = platform::run(std::move(o), input, std::chrono::minutes(10));
  if (!r || !r->status.success()) {
    fmt::print(stderr, "git failed: {}\n", r ? r->err : r.error().message());
    std::exit(1);
  }
  return std::move(*r);
}

// The fast-import stream: one commit adding every file, then one commit per changed file.
std::string import_stream() {
  std::string s;
  s.reserve(8 << 20);
  s += "blob\nmark :1\ndata 6\nhello\n";
  s += "commit refs/heads/main\nmark :2\ncommitter T <t@example.invalid> 1700000000 +0000\ndata 5\nfirst\n";
  for (int i = 0; i < kFiles; ++i) s += fmt::format("M 100644 :1 d{}/f{}.txt\n", i / 500, i);
  for (int c = 1; c < kCommits; ++c) {
    const std::string body = fmt::format("change {}\n", c);
    s += fmt::format("commit refs/heads/main\nmark :{}\ncommitter T <t@example.invalid> {} +0000\ndata {}\n{}\nfrom :{}\n",
                     c + 2, 1700000000 + c, fmt::format("commit {}", c).size(), fmt::format("commit {}", c), c + 1);
    s += fmt::format("M 100644 inline d{}/f{}.txt\ndata {}\n{}\n", (c % kFiles) / 500, c % kFiles, body.size(), body);
  }
  return s;
}

struct LargeRepo {
  fs::path root;
  fs::path dir;
  LargeRepo() {
    std::string tmpl = (fs::temp_directory_path() / "wendro-gitbench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    dir = root / "repo";
    fs::create_directories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    run_in(dir, {"init", "-q", "-b", "main"});
    run_in(dir, {"fast-import", "--quiet"}, import_stream());
    run_in(dir, {"reset", "-q", "--hard", "main"});
    run_in(dir, {"tag", "v1", "main~10"});
    run_in(dir, {"commit-graph", "write", "--reachable"});
    run_in(dir, {"status", "--porcelain=v2"});  // the index's stat data, as any later run finds it
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fmt::print(stderr, "made a repository of {} files and {} commits in {:.1f} s\n", kFiles, kCommits, secs);
  }
  ~LargeRepo() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

LargeRepo& repo() {
  static LargeRepo r;
  return r;
}

struct Served {
  boost::asio::thread_pool pool{2};
  GitServices services;
  Uuid project = Uuid::v4();
  Served() {
    services.blocking = &pool;
    services.find_project_folder = [this](const Uuid&) -> std::optional<ProjectFolder> {
      return ProjectFolder{repo().dir.string(), std::nullopt};
    };
  }
  template <class F>
  ServerMessage serve(F fn) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, fn(), boost::asio::use_future);
    io.run();
    return done.get();
  }
};

void BM_bare_git_status(benchmark::State& state) {
  const auto& dir = repo().dir;
  for (auto _ : state) benchmark::DoNotOptimize(run_in(dir, {"status", "--porcelain=v2"}).out.size());
}
BENCHMARK(BM_bare_git_status)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_served_git_status(benchmark::State& state) {
  Served s;
  client_message::GitStatus request;
  request.project_id = s.project;
  for (auto _ : state) {
    auto reply = s.serve([&] { return serve_git_status(s.services, request); });
    if (!reply.get<server_message::GitStatusResult>()) state.SkipWithError("no status");
    benchmark::DoNotOptimize(to_json(reply).size());
  }
}
BENCHMARK(BM_served_git_status)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_bare_git_log_page(benchmark::State& state) {
  const auto& dir = repo().dir;
  for (auto _ : state) benchmark::DoNotOptimize(run_in(dir, {"log", "-n", "50"}).out.size());
}
BENCHMARK(BM_bare_git_log_page)->Unit(benchmark::kMillisecond)->MinTime(3);

// git alone with the arguments a served page uses (topological order, every branch, remote and
// tag, full decorations): what git itself costs beyond `git log -n 50`.
void BM_bare_git_log_page_served_args(benchmark::State& state) {
  const auto& dir = repo().dir;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_in(dir, {"log", "--topo-order", "--no-color", "--no-show-signature", "-z",
                                          "--decorate=full", std::string(kLogFormat), "--max-count=51", "--branches",
                                          "--remotes", "--tags", "HEAD", "--"})
                                 .out.size());
}
BENCHMARK(BM_bare_git_log_page_served_args)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_served_git_log_page(benchmark::State& state) {
  Served s;
  client_message::GitLog request;
  request.request_id = "bench";
  request.project_id = s.project;
  request.limit = 50;
  request.skip = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto reply = s.serve([&] { return serve_git_log(s.services, request); });
    const auto* page = reply.get<server_message::GitLogResult>();
    if (!page || page->commits.size() != 50) state.SkipWithError("no page of 50");
    benchmark::DoNotOptimize(to_json(reply).size());
  }
}
BENCHMARK(BM_served_git_log_page)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_bare_git_log_page_skipped(benchmark::State& state) {
  const auto& dir = repo().dir;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_in(dir, {"log", "-n", "50", "--skip=10000"}).out.size());
}
BENCHMARK(BM_bare_git_log_page_skipped)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
