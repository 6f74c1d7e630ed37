// The client builds a node serves: verifying a staged build (sidecar, size, SHA-256 through the
// served handle) and the chunked download to a writer that writes at once, with the most chunk
// messages the download ever had on the writer (bounded at 16, whatever the build's size).
// The builds are signed with the published test key: configure the bench build with
// -DWENDRO_TRUST_TEST_RELEASE_KEY=ON (a local build only; it must never ship).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/node_update/artifact_downloads.hpp"
#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace wendro;
using namespace wendro::daemon;

struct StagedBuild {
  explicit StagedBuild(std::size_t size) {
    root = fs::temp_directory_path() / ("wendro-artifact-bench-" + std::to_string(::getpid()));
    ::setenv("WENDRO_CLIENTS_DIR", (root / "clients").c_str(), 1);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    auto a = testing::signed_artifact(update::ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
    (void)node_update::stage_verified_release_artifact(root / "clients/cli/linux-x64", testing::verified(a), bytes);
  }
  ~StagedBuild() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

void BM_VerifyStagedBuild(benchmark::State& state) {
  StagedBuild build(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto opened = node_update::open_verified_client_artifact(build.root / "clients/cli/linux-x64",
                                                             ClientArtifactKind::Cli, "linux-x64", "1.15.71");
    if (!opened) state.SkipWithError("not verified");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_VerifyStagedBuild)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ChunkedDownload(benchmark::State& state) {
  StagedBuild build(static_cast<std::size_t>(state.range(0)) << 20);
  asio::thread_pool pool(1);
  std::size_t most_held = 0;
  for (auto _ : state) {
    asio::io_context io;
    auto channel = std::make_shared<server::WriterChannel>();
    bool done = false;
    {
      server::ClientOutbound out(channel);
      node_update::DownloadServices services{.blocking = &pool, .version = "1.15.71"};
      asio::co_spawn(io, [&, out]() -> asio::awaitable<void> {
        co_await node_update::stream_client_artifact(out, services, ClientArtifactKind::Cli, "linux-x64");
        done = true;
      }, asio::detached);
      while (!done) {
        io.restart();  // the context stops whenever the download waits on the blocking pool
        io.run_one_for(std::chrono::milliseconds(5));
        most_held = std::max(most_held, channel->size());
        while (auto item = channel->try_pop()) {
          if (auto* r = std::get_if<server::WriterItem::ReceiptText>(&item->v)) {
            benchmark::DoNotOptimize(r->text.size());
            r->receipt.settle(server::Delivery::written);
          }
        }
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
  state.counters["most_chunks_on_writer"] = static_cast<double>(most_held);
}
BENCHMARK(BM_ChunkedDownload)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
