// The captured-process runner against a bare posix_spawn of the same program, and the cost of
// handing 100 session events to the hooks of 25 plugins (four runs each admitted, the rest dropped).
// Run as root, the plugin programs run as "nobody" (plugins never run as root).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/plugins/hooks.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "util/platform/process/captured_run.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace wendro;

// Times one run of /bin/true through posix_spawn and through run_captured, so the gap between the
// two is what the runner adds. A third benchmark emits session events to a registry of plugins
// whose hook is the same program, then totals the runs and drops the registry reports. All three
// use real time, since work done in child processes is not in the benchmark's own CPU time.
extern char** environ;

static void PosixSpawnTrue(benchmark::State& state) {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    // Waiting puts the child's whole life in the measurement and reaps it, so no zombies pile up
    // over the iterations.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(PosixSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void RunCapturedTrue(benchmark::State& state) {
  asio::io_context io;
  for (auto _ : state) {
    // The coroutine writes this by reference, which is sound because io.run() returns only once it
    // has finished.
    bool ok = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          platform::ProcessOptions command{.program = "/bin/true"};
          auto ran = co_await platform::run_captured(std::move(command), "", std::chrono::seconds(10));
          ok = ran && ran->exit_code == 0;
        },
        asio::detached);
    io.run();
    // run() leaves the context stopped when its work is done; without a restart the next run()
    // would return at once.
    io.restart();
    if (!ok) state.SkipWithError("run failed");
  }
}
BENCHMARK(RunCapturedTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void HookFanOut100SessionEvents(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("wendro-hook-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // Set explicitly, whatever the umask: as root the hooks run under another account, which must be
  // able to enter this folder.
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                            fs::perms::group_exec);
  const Uuid node = Uuid::v4();
  auto registry = std::make_shared<daemon::plugins::PluginRegistry>(node, nullptr, nullptr, root / "data");
  const std::optional<std::string> account = ::geteuid() == 0 ? std::optional<std::string>("nobody") : std::nullopt;
  for (int i = 0; i < 25; ++i) {
    PluginManifest manifest{.id = "p" + std::to_string(i), .name = "P", .version = "1"};
    // Added before the record is built, so that the manifest hash covers the hook.
    manifest.hooks.push_back({PluginEvent::SessionExited, {"/bin/true"}});
    PluginRecord record{.id = manifest.id,
                        .source = PluginSource{PluginSource::Local{root.string(), node}},
                        .manifest = manifest,
                        .manifest_hash = daemon::small_operations::plugin_manifest_hash(manifest),
                        .enabled = true};
    registry->set_plugin_status(new_plugin_node_status(record.id, PluginInstallState::Ready, std::nullopt, root.string(), std::nullopt));
    registry->install({record, root, account});
  }
  asio::io_context io;
  for (auto _ : state) {
    // Every event reaches all 25 plugins; the first four fill each plugin's hook slots (100 runs)
    // and the other 96 are counted as dropped.
    for (int i = 0; i < 100; ++i) {
      auto [event, data] = daemon::plugins::session_exited_event(Uuid::v4(), 0);
      daemon::plugins::emit_plugin_event(registry, io.get_executor(), event, data);
    }
    // Handlers queued on io run only in here, after all 100 events are out, so no hook frees its
    // slot early. Each iteration thus drops 25 * 96 = 2400.
    io.run();
    io.restart();
  }
  std::uint64_t runs = 0, dropped = 0;
  for (const auto& s : registry->list_plugin_statuses()) runs += s.hook_runs, dropped += s.hook_dropped;
  // Not divided by the iterations: ten of them would show 1000 runs and 24000 drops.
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["dropped"] = static_cast<double>(dropped);
  // With an error code, a failed removal does not throw.
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(HookFanOut100SessionEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
