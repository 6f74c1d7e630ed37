// Hot writes of the store with the statement kept prepared on the connection (first argument
// 1) and with it prepared again for every statement (0, as every statement but a few was
// before the connection kept them). The second argument is the rows per transaction: 1 (a
// single write in its own implicit transaction, the commit included) or 100 (a batch, where
// the prepare is most of what a row costs beyond its step).
//
//   StoreStatement_SessionUpsert: the sessions upsert (19 columns and an update list).
//   StoreStatement_NameUpdate:    a two-column update by key (set_session_name's).
//   StoreStatement_OutputInsert:  one stored output line.
//   StoreStatement_SaveSession:   save_session itself, one row per call.
//
// Each call takes the writer's lock; the store is the daemon's (WAL, synchronous = NORMAL) in
// a temporary folder. Items per second count rows.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/sql.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace {

using namespace wendro;
using namespace wendro::db;

constexpr const char* kSession = "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01";

struct Store {
  std::filesystem::path dir;
  DatabaseHandle db;
  SessionRow row;
  Store() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-store-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    auto opened = open_database(dir / "data.sqlite3");
    if (!opened) std::abort();
    db = *opened;
    row.id = kSession;
    row.name = "build";
    row.mode = SessionMode::Sdk;
    row.working_dir = "/work";
    row.created_at = row.last_active = utc_now();
    row.tags = {"a", "b"};
    if (!save_session(*db, row, {"--x"})) std::abort();
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The statement prepared anew (`cached` false: the engine's path before) or taken from the
// connection's kept statements, bound and run.
template <class Bind>
void run_once(Connection& c, bool cached, Sql sql, Bind bind) {
  if (cached) {
    auto st = c.prepare(sql);
    if (!st) std::abort();
    bind(*st);
    if (!st->run()) std::abort();
    return;
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(c.raw(), sql.text().data(), static_cast<int>(sql.text().size()), &raw, nullptr) != SQLITE_OK)
    std::abort();
  Statement st(raw, true);
  bind(st);
  if (!st.run()) std::abort();
}

// `rows` statements under the writer's lock in one transaction (1: the implicit one).
template <class Bind>
void run_rows(Database& db, bool cached, std::int64_t rows, Sql sql, Bind bind) {
  auto guard = lock_db(db.writer());
  if (!guard) std::abort();
  Connection& c = guard->conn();
  if (rows > 1 && !c.exec("BEGIN")) std::abort();
  for (std::int64_t i = 0; i < rows; ++i) run_once(c, cached, sql, bind);
  if (rows > 1 && !c.exec("COMMIT")) std::abort();
}

// The sessions upsert, the text save_session builds from the table's declaration.
constexpr Sql kSessionUpsert =
    "INSERT INTO sessions (id, name, mode, working_dir, model, extra_args, created_at, last_active, adopted_pid,"
    " project_id, kind, team_id, is_team_leader, project_root, tags, hidden, provider, owner, layout_slot)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"
    " ON CONFLICT(id) DO UPDATE SET name = excluded.name, mode = excluded.mode,"
    " working_dir = excluded.working_dir, model = excluded.model, extra_args = excluded.extra_args,"
    " created_at = excluded.created_at, last_active = excluded.last_active, adopted_pid = excluded.adopted_pid,"
    " project_id = excluded.project_id, kind = excluded.kind, team_id = excluded.team_id,"
    " is_team_leader = excluded.is_team_leader, project_root = excluded.project_root, tags = excluded.tags,"
    " hidden = excluded.hidden, provider = excluded.provider, owner = excluded.owner,"
    " layout_slot = excluded.layout_slot, resume_id = NULL";

void StoreStatement_SessionUpsert(benchmark::State& state) {
  Store s;
  const std::string created = format_time_offset(s.row.created_at);
  for (auto _ : state)
    run_rows(*s.db, state.range(0) != 0, state.range(1), kSessionUpsert, [&](Statement& st) {
      st.bind(1, s.row.id).bind(2, s.row.name).bind(3, "Sdk").bind(4, s.row.working_dir).bind(5, s.row.model);
      st.bind(6, "[\"--x\"]").bind(7, created).bind(8, format_time_offset(utc_now())).bind_null(9).bind_null(10);
      st.bind(11, s.row.kind_json).bind_null(12).bind(13, 0).bind_null(14).bind(15, "[\"a\",\"b\"]");
      st.bind(16, 0).bind(17, "claude").bind_null(18).bind_null(19);
    });
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void StoreStatement_NameUpdate(benchmark::State& state) {
  Store s;
  constexpr Sql update = "UPDATE sessions SET name = ?1, last_active = ?2 WHERE id = ?3";
  for (auto _ : state)
    run_rows(*s.db, state.range(0) != 0, state.range(1), update, [&](Statement& st) {
      st.bind(1, "renamed").bind(2, format_time_offset(utc_now())).bind(3, kSession);
    });
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void StoreStatement_OutputInsert(benchmark::State& state) {
  Store s;
  constexpr Sql insert = "INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3)";
  const std::string line(120, 'x');
  for (auto _ : state)
    run_rows(*s.db, state.range(0) != 0, state.range(1), insert, [&](Statement& st) {
      st.bind(1, kSession).bind(2, line).bind(3, format_time_offset(utc_now()));
    });
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// save_session itself, the declared table's bind included (one row per call).
void StoreStatement_SaveSession(benchmark::State& state) {
  Store s;
  for (auto _ : state)
    if (!save_session(*s.db, s.row, {"--x"})) std::abort();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

#define ROWS ArgsProduct({{0, 1}, {1, 100}})->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(StoreStatement_SessionUpsert)->ROWS;
BENCHMARK(StoreStatement_NameUpdate)->ROWS;
BENCHMARK(StoreStatement_OutputInsert)->ROWS;
BENCHMARK(StoreStatement_SaveSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
