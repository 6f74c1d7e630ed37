// The factory board at realistic sizes: `get_factory_board`'s reply for a project with 10,000
// cards, read from the store and written, this node's snapshot for the peers, and one factory
// tick over 200 projects with 2,000 cards in Ready and In progress (every project at its WIP
// limit, so a tick reads and decides everything and starts nothing, and each round sees the
// same store).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/process_memory.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/engine/tick.hpp"
#include "daemon/factory/internal_state.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;

struct Store {
  explicit Store(const std::string& name) {
    std::string tmpl = (fs::temp_directory_path() / "wendro-factory-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    auto opened = db::open_database(dir / (name + ".sqlite3"));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    engine = std::make_shared<FactoryEngine>(FactoryEngine::Options{db, dir / "factory", Uuid::v4()});
  }
  ~Store() {
    engine.reset();
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  FactoryProject project(int n, std::uint32_t wip) {
    FactoryProject p;
    p.id = Uuid::v4();
    p.name = "project " + std::to_string(n);
    p.source.v = FactoryProjectSource::Folder{*engine->node_id(), "/srv/project-" + std::to_string(n), std::nullopt};
    p.runner.node_id = *engine->node_id();
    p.delivery.v = FactoryDelivery::LocalBranch{"main"};
    p.autonomy = FactoryAutonomy::Auto;
    p.wip_limit = wip;
    p.weight = 1 + n % 3;
    p.factory_toml = "check = \"true\"\nmax_open_prs = 4\n";
    p.created_at = p.updated_at = Timestamp::now();
    (void)db::save_factory_project(*db, rec::to_value(p));
    return p;
  }

  FactoryCard card(const FactoryProject& p, int n, FactoryColumn column) {
    FactoryCard c;
    c.id = Uuid::v4();
    c.project_id = p.id;
    c.board_id = p.id;
    c.title = "Card " + std::to_string(n) + ": make the importer keep the original line endings";
    c.body = std::string(400, 'b');
    c.column = column;
    c.rank = fmt::format("{:0>6}", n) + "i";
    c.labels = {"bug", "importer"};
    c.author.v = FactoryCardAuthor::Owner{};
    c.created_at = c.updated_at = Timestamp::now();
    (void)db::save_factory_card(*db, rec::to_value(c));
    return c;
  }

  void run(const FactoryProject& p, const FactoryCard& c, FactoryState state) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.project_id = p.id;
    item.card_id = c.id;
    item.title = c.title;
    item.state = state;
    item.created_at = item.updated_at = Timestamp::now();
    (void)db::save_factory_item(*db, rec::to_value(item), write_internal(Internal{}));
  }

  fs::path dir;
  db::DatabaseHandle db;
  std::shared_ptr<FactoryEngine> engine;
};

// Each round's time is kept, so the report carries the 50th and 99th percentiles.
struct Percentiles {
  std::vector<double> ms;
  void report(benchmark::State& state) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
  }
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The reply as `get_factory_board` sends it. The first read parses every card (reported apart
// as cold_ms); each timed round then follows 20 cards changed since the last, as on a busy board.
void BM_BoardOf10000Cards(benchmark::State& state) {
  Store store("board");
  const auto project = store.project(0, 4);
  std::vector<FactoryCard> cards;
  for (int i = 0; i < 10000; ++i) cards.push_back(store.card(project, i, i % 4 == 0 ? FactoryColumn::Done : FactoryColumn::Backlog));
  malloc_trim(0);
  const double anon_before = bench::pss_kib(getpid()).anon;
  const auto cold_start = std::chrono::steady_clock::now();
  if (auto first = factory_board_message(*store.engine); !first) {
    state.SkipWithError(first.error().to_string().c_str());
    return;
  }
  state.counters["cold_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start).count();
  // What the engine keeps of 10,000 cards between reads (their parses and wire texts).
  malloc_trim(0);
  state.counters["kept_mib"] = (bench::pss_kib(getpid()).anon - anon_before) / 1024.0;
  Percentiles times;
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i, next = (next + 7919) % cards.size()) {
      auto& card = cards[next];
      card.updated_at = Timestamp::now();
      card.title += ".";
      (void)db::save_factory_card(*store.db, rec::to_value(card));
    }
    const auto start = std::chrono::steady_clock::now();
    auto text = factory_board_message(*store.engine);
    if (!text) {
      state.SkipWithError(text.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
    times.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  times.report(state);
}
BENCHMARK(BM_BoardOf10000Cards)->Unit(benchmark::kMillisecond)->Iterations(100);

// The typed view of the same board written as a message, as the overview builds it. (A pushed
// board is the reply's text, written once for every client.)
void BM_BoardViewOf10000Cards(benchmark::State& state) {
  Store store("board-view");
  const auto project = store.project(0, 4);
  for (int i = 0; i < 10000; ++i) store.card(project, i, i % 4 == 0 ? FactoryColumn::Done : FactoryColumn::Backlog);
  Percentiles times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto board = factory_view_snapshot(*store.engine);
    if (!board) {
      state.SkipWithError(board.error().to_string().c_str());
      break;
    }
    auto text = to_json(ServerMessage::make(server_message::FactoryBoard{std::move(*board)}));
    benchmark::DoNotOptimize(text);
    times.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  times.report(state);
}
BENCHMARK(BM_BoardViewOf10000Cards)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_TickOf200Projects(benchmark::State& state) {
  Store store("tick");
  int n = 0;
  for (int p = 0; p < 200; ++p) {
    const auto project = store.project(p, 5);
    for (int i = 0; i < 5; ++i) store.card(project, n++, FactoryColumn::Ready);
    for (int i = 0; i < 5; ++i) store.run(project, store.card(project, n++, FactoryColumn::InProgress), FactoryState::CiWait);
  }
  Percentiles cpu;
  for (auto _ : state) {
    const double start = thread_cpu_ms();
    factory_tick(*store.engine);
    cpu.ms.push_back(thread_cpu_ms() - start);
  }
  cpu.report(state);
}
BENCHMARK(BM_TickOf200Projects)->Unit(benchmark::kMillisecond)->Iterations(200);

// This node's snapshot as the peers get it after a change: 1,000 stored runs over 200
// projects, built and written; the message's size in kilobytes as `kib`.
void BM_SnapshotOf1000Runs(benchmark::State& state) {
  Store store("snapshot");
  for (int p = 0; p < 200; ++p) {
    const auto project = store.project(p, 5);
    for (int i = 0; i < 5; ++i) store.run(project, store.card(project, p * 5 + i, FactoryColumn::InProgress), FactoryState::CiWait);
  }
  Percentiles times;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto snapshot = build_factory_snapshot(*store.engine);
    if (!snapshot) {
      state.SkipWithError(snapshot.error().to_string().c_str());
      break;
    }
    const auto text = rec::to_json(*snapshot);
    bytes = text.size();
    times.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["kib"] = static_cast<double>(bytes) / 1024.0;
  times.report(state);
}
BENCHMARK(BM_SnapshotOf1000Runs)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
}  // namespace wendro::factory

BENCHMARK_MAIN();
