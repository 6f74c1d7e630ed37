/*
 * Turns the factory's stored JSON rows into typed records and back. Reads ask the engine for its
 * store first and pass on its error, then go one of two ways: a direct query whose rows the
 * templates below parse, or the engine's record caches, whose kept entries are copied or read back
 * for callers that want records of their own. In the direct reads one record that does not parse
 * fails the whole call. Writes save first and publish the change afterwards.
 */
#include "daemon/factory/engine/store_records.hpp"

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/internal_state.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

// Keeps three outcomes apart: a store or parse error, no row (an empty optional, which is a
// success) and a parsed record. In `**row` the first star opens the Result and the second the
// optional, so both checks must come before it.
template <class T>
Result<std::optional<T>> read_one(Result<std::optional<json::Value>> row) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<T>();
  auto record = rec::read<T>(**row);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

// All or nothing: the first row that does not parse ends the read with its error, and the records
// parsed before it are dropped. No rows give an empty vector, not an error.
template <class T>
Result<std::vector<T>> read_all(Result<std::vector<json::Value>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto record = rec::read<T>(row);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// Like read_all, but for rows that are still JSON text. `bad` is added as context to a parse error
// only, so a store error passes through without it.
template <class T>
Result<std::vector<T>> read_texts(Result<std::vector<std::string>> rows, const char* bad) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto record = rec::read_text<T>(row);
    if (!record) return std::unexpected(std::move(record.error()).context(bad));
    out.push_back(std::move(*record));
  }
  return out;
}

// Copies each record instead of moving it, because the engine keeps these parsed entries for later
// readers and a move would empty them.
template <class T>
Result<std::vector<T>> copies(Result<ParsedList<T>> parsed) {
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<T> out;
  out.reserve(parsed->size());
  for (const auto& p : *parsed) out.push_back(p->record);
  return out;
}

// A run's row is a pair of JSON values, the item and its bookkeeping, each with its own reader.
// When either reader refuses its half the whole run is an error; it is never returned with only
// one of them.
Result<StoredRun> read_run(const db::FactoryItemRow& row) {
  auto item = rec::read<FactoryItem>(row.first);
  if (!item) return std::unexpected(std::move(item.error()));
  auto internal = parse_internal(row.second);
  if (!internal) return std::unexpected(std::move(internal.error()));
  return StoredRun{std::move(*item), std::move(*internal)};
}

Result<std::vector<StoredRun>> read_runs(Result<std::vector<db::FactoryItemRow>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<StoredRun> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto run = read_run(row);
    if (!run) return std::unexpected(std::move(run.error()));
    out.push_back(std::move(*run));
  }
  return out;
}

}  // namespace

Result<std::optional<FactoryProject>> load_project(const FactoryEngine& engine, const Uuid& id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_one<FactoryProject>(db::load_factory_project(**db, id.to_string()));
}

// Served from the record cache, unlike load_project, which queries the store for its one row.
Result<std::vector<FactoryProject>> load_projects(const FactoryEngine& engine) {
  return copies(load_parsed_projects(engine));
}

// The change is published only after the save succeeded, so a failed save announces nothing.
Result<void> store_project(const FactoryEngine& engine, const FactoryProject& project) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = db::save_factory_project(**db, rec::to_value(project)); !r) return r;
  publish_change(engine, project);
  return {};
}

Result<std::optional<FactoryProjectBoard>> load_board(const FactoryEngine& engine, const Uuid& id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_one<FactoryProjectBoard>(db::load_factory_board(**db, id.to_string()));
}

// Boards are not read through the record caches here: each call fetches and parses the text of
// every board again.
Result<std::vector<FactoryProjectBoard>> load_boards(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_texts<FactoryProjectBoard>(db::load_factory_board_texts(**db), "invalid factory board JSON");
}

Result<void> store_board(const FactoryEngine& engine, const FactoryProjectBoard& board) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = db::save_factory_board(**db, rec::to_value(board)); !r) return r;
  publish_change(engine, board);
  return {};
}

Result<std::optional<FactoryCard>> load_card(const FactoryEngine& engine, const Uuid& id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_one<FactoryCard>(db::load_factory_card(**db, id.to_string()));
}

// The cached entries are summaries, so each whole card is read back from its kept wire text. That
// is one full parse per card; readers that can do with the summary should take load_parsed_cards.
Result<std::vector<FactoryCard>> load_cards(const FactoryEngine& engine) {
  auto parsed = load_parsed_cards(engine);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<FactoryCard> out;
  out.reserve(parsed->size());
  for (const auto& p : *parsed) {
    auto card = card_from_wire(p->wire);
    if (!card) return std::unexpected(std::move(card.error()));
    out.push_back(std::move(*card));
  }
  return out;
}

// An unknown id is a success with an empty optional; load_item_bookkeeping turns that case into an
// error.
Result<std::optional<StoredRun>> load_run(const FactoryEngine& engine, const Uuid& id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = db::load_factory_item(**db, id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredRun>();
  auto run = read_run(**row);
  if (!run) return std::unexpected(std::move(run.error()));
  return std::optional<StoredRun>(std::move(*run));
}

Result<StoredRun> load_item_bookkeeping(const FactoryEngine& engine, const Uuid& id) {
  auto run = load_run(engine, id);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!*run) return failf("no factory item {}", id.to_string());
  return std::move(**run);
}

// Queries and parses the rows of this one project on each call, where all_factory_items copies
// from the cached list.
Result<std::vector<StoredRun>> factory_project_items(const FactoryEngine& engine, const Uuid& project_id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_runs(db::load_project_factory_items(**db, project_id.to_string()));
}

Result<std::vector<StoredRun>> all_factory_items(const FactoryEngine& engine) { return copies(load_parsed_runs(engine)); }

// The caches are handed the open store with each call, so a node without a store fails here before
// any cached entry is looked at.
Result<ParsedList<CardSummary>> load_parsed_cards(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return engine.record_caches().cards(**db);
}

Result<ParsedList<FactoryProject>> load_parsed_projects(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return engine.record_caches().projects(**db);
}

Result<ParsedList<StoredRun>> load_parsed_runs(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  return engine.record_caches().runs(**db);
}

// The parse result is opened unchecked, so the literal must stay a valid UUID. With another id
// here, a settings record stored under the present one would count only as the fallback in
// load_defaults, and factory_defaults_rules would no longer find it.
Uuid factory_defaults_id() { return *Uuid::parse("66616374-6f72-792d-6465-660000000001"); }

Result<std::optional<FactoryDefaults>> load_defaults(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto all = read_all<FactoryDefaults>(db::load_factory_defaults(**db));
  if (!all) return std::unexpected(std::move(all.error()));
  // The node's one record has a fixed id; a record of another id counts only without it.
  const Uuid fixed = factory_defaults_id();
  // Holds the first record of another id that is not removed, in row order. With rows A, B
  // (removed) and the fixed one, A is remembered, B skipped and the fixed one returned; without
  // the fixed one, or with it removed, the answer is A.
  std::optional<FactoryDefaults> other;
  for (auto& d : *all) {
    if (d.removed) continue;
    if (d.id == fixed) return std::optional<FactoryDefaults>(std::move(d));
    if (!other) other = std::move(d);
  }
  return other;
}

// Has no fallback to other ids, so it can differ from load_defaults: if the only record has
// another id, that call returns it and this one returns none.
Result<std::optional<std::string>> factory_defaults_rules(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto all = read_all<FactoryDefaults>(db::load_factory_defaults(**db));
  if (!all) return std::unexpected(std::move(all.error()));
  const Uuid fixed = factory_defaults_id();
  for (auto& d : *all)
    if (d.id == fixed && !d.removed) return std::move(d.factory_toml);
  return std::optional<std::string>();
}

// Removed projects stay in the store and load_project still returns them. This lookup is for
// callers that need a live one; missing and removed give the same error.
Result<FactoryProject> factory_project(const FactoryEngine& engine, const Uuid& id) {
  auto project = load_project(engine, id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (!*project || (*project)->removed) return failf("no factory project {}", id.to_string());
  return std::move(**project);
}

Result<FactoryCard> factory_card(const FactoryEngine& engine, const Uuid& id) {
  auto card = load_card(engine, id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card || (*card)->removed) return failf("no factory card {}", id.to_string());
  return std::move(**card);
}

}  // namespace wendro::factory
