// Hot single-row writes of the store, with the statement kept prepared on the connection and
// with it prepared again for every call (as every statement was before the connection kept
// them):
//
//   StoreStatement_SessionUpsert/<cached>:  the sessions upsert (19 columns, the update list
//                                           of an upsert) for one row, through save_session
//                                           (cached = 1) or the same text prepared each call.
//   StoreStatement_NameUpdate/<cached>:     a one-column update by key (set_session_name).
//   StoreStatement_OutputInsert/<cached>:   one stored output line, the hottest insert.
//
// Each call takes the writer's lock and runs in its own implicit transaction, as the daemon's
// single writes do; the store sits in a temporary folder with synchronous = NORMAL (the WAL
// setting of the daemon), so a call's time is mostly SQLite's prepare and step.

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

// The text of a statement the engine keeps, prepared anew (the engine's path before).
template <class Bind>
void run_uncached(Database& db, Sql sql, Bind bind) {
  auto guard = lock_db(db.writer());
  if (!guard) std::abort();
  auto st = guard->conn().prepare_assembled(std::string(sql.text()));
  if (!st) std::abort();
  bind(*st);
  if (!st->run()) std::abort();
}

template <class Bind>
void run_cached(Database& db, Sql sql, Bind bind) {
  auto guard = lock_db(db.writer());
  if (!guard) std::abort();
  auto st = guard->conn().prepare(sql);
  if (!st) std::abort();
  bind(*st);
  if (!st->run()) std::abort();
}

// The sessions upsert as it was written before the columns were declared once (the same text
// save_session builds from the declaration).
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
  const bool cached = state.range(0) != 0;
  for (auto _ : state) {
    if (cached) {
      if (!save_session(*s.db, s.row, {"--x"})) std::abort();
    } else {
      run_uncached(*s.db, kSessionUpsert, [&](Statement& st) {
        st.bind(1, s.row.id).bind(2, s.row.name).bind(3, "Sdk").bind(4, s.row.working_dir).bind(5, s.row.model);
        st.bind(6, "[\"--x\"]").bind(7, format_time_offset(s.row.created_at));
        st.bind(8, format_time_offset(s.row.last_active)).bind_null(9).bind_null(10);
        st.bind(11, s.row.kind_json).bind_null(12).bind(13, 0).bind_null(14).bind(15, "[\"a\",\"b\"]");
        st.bind(16, 0).bind(17, "claude").bind_null(18).bind_null(19);
      });
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void StoreStatement_NameUpdate(benchmark::State& state) {
  Store s;
  const bool cached = state.range(0) != 0;
  constexpr Sql update = "UPDATE sessions SET name = ?1, last_active = ?2 WHERE id = ?3";
  for (auto _ : state) {
    auto bind = [&](Statement& st) {
      st.bind(1, "renamed").bind(2, format_time_offset(utc_now())).bind(3, kSession);
    };
    if (cached) run_cached(*s.db, update, bind);
    else run_uncached(*s.db, update, bind);
  }
  state.SetItemsProcessed(state.iterations());
}

void StoreStatement_OutputInsert(benchmark::State& state) {
  Store s;
  const bool cached = state.range(0) != 0;
  constexpr Sql insert = "INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3)";
  const std::string line(120, 'x');
  for (auto _ : state) {
    auto bind = [&](Statement& st) { st.bind(1, kSession).bind(2, line).bind(3, format_time_offset(utc_now())); };
    if (cached) run_cached(*s.db, insert, bind);
    else run_uncached(*s.db, insert, bind);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(StoreStatement_SessionUpsert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StoreStatement_NameUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StoreStatement_OutputInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
