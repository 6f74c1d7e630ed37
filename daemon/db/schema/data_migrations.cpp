// Schema steps that read rows, change them in code and write them back, or that decide from
// the store's current shape what to do. Each runs inside the migration transaction.

#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/schema/legacy_records.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/migrations.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::db {

namespace {

// The answer is whether the first step finds a row, so `probe` must select one exactly when the
// column exists; what the row holds does not matter.
Result<bool> column_exists(Connection& c, Sql probe) {
  auto st = c.prepare(probe);
  if (!st) return std::unexpected(st.error());
  return st->step();
}

// Runs `add` unless `probe` finds the column already there (a store that had it before
// its schema step ran).
Result<void> add_column_unless_present(Connection& c, Sql probe, Sql add, const char* context) {
  // A failed probe is returned and not taken for a missing column, because adding a column that is
  // already there is an error in SQLite.
  auto has = column_exists(c, probe);
  if (!has) return pass_error(has);
  if (*has) return {};
  return with_context(c.exec(add), "{}", context);
}

bool is_text(const json::Value* v) { return v && v->is_string(); }

// Orders the members by key, so the stored text does not depend on the order in which members were
// added or removed. Only the top level is sorted. `v` must already be an object, as nothing here
// checks it.
json::Value sorted_object(json::Value v) {
  auto& m = v.as_object();
  std::stable_sort(m.begin(), m.end(), [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return v;
}

}  // namespace

Result<void> run_migration_v10(Connection& c) {
  auto st = c.prepare("PRAGMA table_info(sessions)");
  if (!st) return fail_with(st.error(), "failed to prepare PRAGMA table_info");
  bool has_status = false;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;  // a stepping error ends the walk as if no more rows came
    auto name = st->text(1);
    if (name && *name == "status") has_status = true;
  }
  if (!has_status) return {};
  return with_context(c.exec("DELETE FROM sessions; ALTER TABLE sessions DROP COLUMN status;"),
                      "failed to run migration v10");
}

// Moves the text of each agent doc into its targets: every target ends up with content of its own,
// and the row's content and pointer_to are then blanked. The rows are read into memory first, so
// no SELECT is open on the table while it is updated. Targets that are no JSON array of objects
// end the migration with an error.
Result<void> run_migration_v36(Connection& c) {
  struct Row {
    std::string id, content, pointer_to, targets;
  };
  auto rows = select_rows<Row>(c, "SELECT id, content, pointer_to, targets FROM agent_docs", &Row::id, &Row::content,
                               &Row::pointer_to, &Row::targets);
  if (!rows) return pass_error(rows);
  for (const Row& row : *rows) {
    auto targets = json::parse(row.targets);
    if (!targets) return fail_with(json_syntax_error(row.targets, targets.error()), "invalid legacy agent-doc targets");
    if (!targets->is_array()) return std::unexpected(Error("legacy agent-doc targets are not an array"));
    for (json::Value& t : targets->as_array()) {
      if (!t.is_object()) return std::unexpected(Error("legacy agent-doc target is not an object"));
      // A target has content of its own only when it has "content" and no "mode". This must be
      // asked before the next line takes "mode" away, or a target with both would wrongly keep its
      // content.
      bool own_content = find_member(t, "content") && !find_member(t, "mode");
      auto mode_value = remove_member(t, "mode");
      // A missing mode, or one that is no string, counts as "full".
      std::string mode = mode_value && mode_value->is_string() ? mode_value->as_string() : "full";
      // Both pointers lead into `t`, so they are read before set_member gets to change its
      // members.
      const json::Value* key = find_member(t, "key");
      const json::Value* rel = find_member(t, "rel_path");
      // Key and path must both match for the rename; an "agents" key with another path stays as it
      // is.
      if (is_text(key) && key->as_string() == "agents" && is_text(rel) && rel->as_string() == "AGENTS.md")
        set_member(t, "key", json::Value("codex"));
      // With a pointer_to of docs/a.md, a target in pointer mode gets "See @docs/a.md" and a
      // newline. Any other mode gets the row's full content.
      if (!own_content)
        set_member(t, "content", json::Value(mode == "pointer" ? "See @" + row.pointer_to + "\n" : row.content));
      t = sorted_object(std::move(t));
    }
    // The old columns are blanked in the same statement that stores the targets, so their text is
    // never cleared without its copies being written.
    auto r = run_statement(c, "UPDATE agent_docs SET targets = ?2, content = '', pointer_to = '' WHERE id = ?1",
                           "failed to migrate agent-doc target content",
                           [&](Statement& s) { s.bind(1, row.id).bind(2, json::to_compact(*targets)); });
    if (!r) return r;
  }
  return {};
}

// Gives a chat three separate update times, each starting from its updated_at, and gives each
// transcript line an id of its own. The added columns have no probe before them, unlike those of
// v74 to v76, so this step fails on a store that already has them.
Result<void> run_migration_v39(Connection& c) {
  if (auto r = c.exec(
          "ALTER TABLE chats ADD COLUMN metadata_updated_at TEXT;"
          "ALTER TABLE chats ADD COLUMN conversation_updated_at TEXT;"
          "ALTER TABLE chats ADD COLUMN workspace_updated_at TEXT;"
          "UPDATE chats SET metadata_updated_at = updated_at, conversation_updated_at = updated_at,"
          " workspace_updated_at = updated_at;"
          "ALTER TABLE chat_transcript ADD COLUMN entry_id TEXT;"
          "CREATE TABLE IF NOT EXISTS chat_workspace_entries ("
          " chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE, path TEXT NOT NULL,"
          " is_dir INTEGER NOT NULL, content BLOB NOT NULL, executable INTEGER NOT NULL,"
          " PRIMARY KEY (chat_id, path));"
          "CREATE TABLE IF NOT EXISTS deleted_chats (chat_id TEXT PRIMARY KEY, removed_at TEXT NOT NULL);");
      !r)
    return with_context(r, "failed to add replicated chat storage");
  struct Line {
    std::int64_t id = 0;
  };
  // The ids are collected before any update, because the updates change the very column this query
  // filters on.
  auto lines =
      select_rows<Line>(c, "SELECT id FROM chat_transcript WHERE entry_id IS NULL OR entry_id = ''", &Line::id);
  if (!lines) return pass_error(lines);
  auto upd = c.prepare("UPDATE chat_transcript SET entry_id = ?1 WHERE id = ?2");
  if (!upd) return pass_error(upd);
  for (const Line& line : *lines) {
    // SQLite refuses new parameters on a statement that has been stepped and not reset, so the
    // reset comes before the binds in each round.
    upd->reset();
    if (auto r = upd->bind(1, Uuid::v4().to_string()).bind(2, line.id).run(); !r) return r;
  }
  // The unique index is built once every line has its id. Over unfilled lines it would let any
  // number of NULLs pass but refuse a second empty text.
  return with_context(
      c.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_chat_transcript_entry ON chat_transcript(entry_id);"
             "CREATE INDEX IF NOT EXISTS idx_chat_transcript_order ON chat_transcript(chat_id, recorded_at, entry_id);"),
      "failed to index replicated chat storage");
}

// Rebuilds agent configuration storage. The old assets table is moved aside so that the new one
// can take its name, then read out, converted to records and dropped at the end. Docs get a shared
// body in a column of their own, next to the targets that remain.
Result<void> run_migration_v49(Connection& c) {
  if (auto r = c.exec(
          "ALTER TABLE agent_docs ADD COLUMN shared TEXT NOT NULL DEFAULT '';"
          "ALTER TABLE agent_assets RENAME TO agent_assets_legacy;"
          "CREATE TABLE agent_assets ("
          " id TEXT PRIMARY KEY, scope_kind TEXT NOT NULL, project_id TEXT, kind TEXT NOT NULL, name TEXT NOT NULL,"
          " record TEXT NOT NULL, updated_at TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS agent_vars (id TEXT PRIMARY KEY, record TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS agent_applied ("
          " scope TEXT NOT NULL, user TEXT NOT NULL, abs_path TEXT NOT NULL, hash TEXT NOT NULL,"
          " applied_at TEXT NOT NULL, PRIMARY KEY (scope, user, abs_path));");
      !r)
    return with_context(r, "failed to create v49 agent configuration tables");

  // Documents: one shared body per document.
  auto docs = select_rows<TextPair>(c, "SELECT id, targets FROM agent_docs", &TextPair::first, &TextPair::second);
  if (!docs) return pass_error(docs);
  for (const auto& [id, text] : *docs) {
    // Targets that do not parse end the migration, whereas an asset below with an unknown scope or
    // kind is only dropped with a warning.
    auto legacy = parse_legacy_doc_targets(text);
    if (!legacy) return fail_with(legacy.error(), "invalid legacy agent-doc targets");
    auto [shared, targets] = migrate_legacy_doc_targets(*legacy);
    auto r = run_statement(c, "UPDATE agent_docs SET shared = ?1, targets = ?2 WHERE id = ?3",
                           "failed to migrate agent doc to a shared body", [&](Statement& s) {
                             s.bind(1, shared).bind(2, write_agent_doc_targets(targets)).bind(3, id);
                           });
    if (!r) return r;
  }

  // Assets: the legacy files become asset records.
  std::vector<LegacyAsset> assets;
  {
    // The inner block ends this statement before the table it reads is dropped, since SQLite
    // refuses the drop while a read is still active.
    auto st = c.prepare(
        "SELECT scope_kind, project_id, kind, rel_path, content, created_at, updated_at FROM agent_assets_legacy");
    if (!st) return pass_error(st);
    for (;;) {
      auto more = st->step();
      if (!more) return pass_error(more);
      if (!*more) break;
      auto scope = st->text(0);
      auto project = st->opt_text(1);
      auto kind = st->text(2), rel = st->text(3), content = st->text(4), created = st->text(5),
           updated = st->text(6);
      // Column types are checked before the scope and kind are judged, so a mistyped column is an
      // error even in a row that would have been dropped.
      if (!scope) return pass_error(scope);
      if (!project) return pass_error(project);
      for (auto* r : {&kind, &rel, &content, &created, &updated})
        if (!*r) return pass_error(*r);
      LegacyAsset a;
      // A "user" asset has no project, whatever its project_id column holds. A "project" asset
      // needs an id, and one that stored_uuid refuses ends the migration. Anything else, including
      // "project" with a NULL id, is dropped with a warning.
      if (*scope == "user") {
        a.project_id.reset();
      } else if (*scope == "project" && *project) {
        auto canonical = stored_uuid(**project, "invalid asset project_id");
        if (!canonical) return pass_error(canonical);
        a.project_id = *canonical;
      } else {
        logger(kDbTarget).warn("dropping legacy agent asset with an invalid scope", {daemon::kv("rel_path", *rel)});
        continue;
      }
      if (*kind != "skill" && *kind != "agent" && *kind != "command") {
        logger(kDbTarget).warn("dropping legacy agent asset with an unknown kind", {daemon::kv("rel_path", *rel)});
        continue;
      }
      a.kind = *kind;
      a.rel_path = std::move(*rel);
      a.content = std::move(*content);
      // A time that does not parse becomes the time of the migration, so the asset is kept.
      a.created_at = parse_time(*created).value_or(utc_now());
      a.updated_at = parse_time(*updated).value_or(utc_now());
      assets.push_back(std::move(a));
    }
  }
  if (!assets.empty()) {
    auto records = legacy_assets_to_records(assets);
    if (!records) return pass_error(records);
    for (const AgentAssetRow& row : *records)
      if (auto r = upsert_agent_asset_row(c, row); !r) return r;
  }
  return with_context(c.exec("DROP TABLE agent_assets_legacy;"), "failed to drop legacy agent assets");
}

// Renames markers inside stored JSON lines by plain text replacement, without parsing them. Four
// patterns rename a value of "type" and the fifth renames a key. They match compact JSON only: a
// line with a space after the colon of "type" keeps its old marker. The WHERE clause leaves lines
// without the old prefix unwritten.
Result<void> run_migration_v57(Connection& c) {
  auto r = run_statement(c,
                         "UPDATE chat_transcript SET line = replace(replace(replace(replace(replace(line,"
                         " '\"type\":\"zaph_user\"', '\"type\":\"wendro_user\"'),"
                         " '\"type\":\"zaph_result\"', '\"type\":\"wendro_result\"'),"
                         " '\"type\":\"zaph_retry\"', '\"type\":\"wendro_retry\"'),"
                         " '\"type\":\"zaph_resume_reset\"', '\"type\":\"wendro_resume_reset\"'),"
                         " '\"zaph_failure\":', '\"wendro_failure\":')"
                         " WHERE instr(line, '\"zaph_') > 0",
                         "failed to rename transcript markers in chat_transcript");
  if (!r) return r;
  // The same five replacements for the second table; a marker changed in one list has to be
  // changed in the other.
  return run_statement(c,
                       "UPDATE session_output SET line = replace(replace(replace(replace(replace(line,"
                       " '\"type\":\"zaph_user\"', '\"type\":\"wendro_user\"'),"
                       " '\"type\":\"zaph_result\"', '\"type\":\"wendro_result\"'),"
                       " '\"type\":\"zaph_retry\"', '\"type\":\"wendro_retry\"'),"
                       " '\"type\":\"zaph_resume_reset\"', '\"type\":\"wendro_resume_reset\"'),"
                       " '\"zaph_failure\":', '\"wendro_failure\":')"
                       " WHERE instr(line, '\"zaph_') > 0",
                       "failed to rename transcript markers in session_output");
}

Result<void> run_migration_v74(Connection& c) {
  return add_column_unless_present(c, "SELECT 1 FROM pragma_table_info('teams') WHERE name = 'origin'",
                                   "ALTER TABLE teams ADD COLUMN origin TEXT;", "failed to add teams.origin");
}

// The column has no default, so reports stored before this step hold NULL as their agent.
Result<void> run_migration_v75(Connection& c) {
  return add_column_unless_present(c, "SELECT 1 FROM pragma_table_info('reports') WHERE name = 'agent'",
                                   "ALTER TABLE reports ADD COLUMN agent TEXT;", "failed to add reports.agent");
}

// Notifications already stored get NULL here too, so a reader has to accept a row without a
// resolved time.
Result<void> run_migration_v76(Connection& c) {
  return add_column_unless_present(c, "SELECT 1 FROM pragma_table_info('notifications') WHERE name = 'resolved_at_ms'",
                                   "ALTER TABLE notifications ADD COLUMN resolved_at_ms INTEGER;",
                                   "failed to add notifications.resolved_at_ms");
}

// Replaces the content kept for each workspace entry with its size and hash. The hash has to be
// computed in code, so a new table is filled row by row and then takes over the old name. The
// bytes themselves are not carried over and go with the old table.
Result<void> run_migration_v78(Connection& c) {
  if (auto r = c.exec(
          "CREATE TABLE chat_workspace_entries_v78 ("
          " chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE, path TEXT NOT NULL,"
          " is_dir INTEGER NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL, executable INTEGER NOT NULL,"
          " PRIMARY KEY (chat_id, path));");
      !r)
    return with_context(r, "failed to create chat_workspace_entries_v78");
  {
    // Both statements live in this block so that they are finished before the old table is dropped
    // below.
    auto read = c.prepare("SELECT chat_id, path, is_dir, content, executable FROM chat_workspace_entries");
    if (!read) return pass_error(read);
    auto ins = c.prepare(
        "INSERT INTO chat_workspace_entries_v78 (chat_id, path, is_dir, size, hash, executable)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) return pass_error(ins);
    for (;;) {
      auto more = read->step();
      if (!more) return pass_error(more);
      if (!*more) break;
      auto chat = read->text(0), path = read->text(1);
      auto is_dir = read->integer(2), exec = read->integer(4);
      auto content = read->blob(3);
      if (!chat) return pass_error(chat);
      if (!path) return pass_error(path);
      if (!is_dir) return pass_error(is_dir);
      if (!content) return pass_error(content);
      if (!exec) return pass_error(exec);
      ins->reset();
      ins->bind(1, *chat).bind(2, *path).bind(3, *is_dir).bind(4, static_cast<std::int64_t>(content->size()));
      // A directory gets an empty hash. A file gets its SHA-256 in hex even when it has no bytes,
      // so size 0 with a hash is an empty file and size 0 without one is a directory.
      ins->bind(5, *is_dir ? std::string() : crypto::hex32(crypto::sha256(crypto::as_bytes(*content)))).bind(6, *exec);
      if (auto r = ins->run(); !r) return r;
    }
  }
  // The drop has to come first, as the rename needs the old name to be free.
  if (auto r = c.exec("DROP TABLE chat_workspace_entries;"
                      "ALTER TABLE chat_workspace_entries_v78 RENAME TO chat_workspace_entries;");
      !r)
    return with_context(r, "failed to replace chat_workspace_entries");
  // Only local_hash may be NULL; an entry without one can still be stored, while its size and hash
  // are required.
  return with_context(c.exec("CREATE TABLE IF NOT EXISTS chat_workspace_pending ("
                             " chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE, path TEXT NOT NULL,"
                             " size INTEGER NOT NULL, hash TEXT NOT NULL, executable INTEGER NOT NULL,"
                             " local_hash TEXT, PRIMARY KEY (chat_id, path));"),
                      "failed to create chat_workspace_pending");
}

// Renames the chat tables and columns to agent names, in three parts: the schema, the JSON members
// inside factory_items, and last the names of the indexes. Later statements already use the new
// table names, so their order is fixed.
Result<void> run_migration_v99(Connection& c) {
  // The two JSON updates move a member to its new name: {"chat_id":"a"} becomes {"agent_id":"a"}.
  // json_extract reads the untouched column, so the value is still there although json_remove has
  // taken it out of the copy. Records without the member are skipped, while one holding a JSON
  // null is moved like any other.
  if (auto r = c.exec(
          "ALTER TABLE chats RENAME TO agents;"
          "ALTER TABLE agents RENAME COLUMN accept_chat_messages TO accept_agent_messages;"
          "ALTER TABLE agents DROP COLUMN view;"
          "ALTER TABLE agents DROP COLUMN design;"
          "ALTER TABLE chat_transcript RENAME TO agent_transcript;"
          "ALTER TABLE agent_transcript RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE chat_workspaces RENAME TO agent_workspaces;"
          "ALTER TABLE chat_workspace_entries RENAME TO agent_workspace_entries;"
          "ALTER TABLE agent_workspace_entries RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE chat_workspace_pending RENAME TO agent_workspace_pending;"
          "ALTER TABLE agent_workspace_pending RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE chat_messages RENAME TO agent_messages;"
          "ALTER TABLE agent_messages RENAME COLUMN to_chat_id TO to_agent_id;"
          "ALTER TABLE agent_messages RENAME COLUMN from_chat_id TO from_agent_id;"
          "ALTER TABLE chat_idle_watches RENAME TO agent_idle_watches;"
          "ALTER TABLE agent_idle_watches RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE agent_idle_watches RENAME COLUMN watcher_chat_id TO watcher_agent_id;"
          "ALTER TABLE deleted_chats RENAME TO deleted_agents;"
          "ALTER TABLE deleted_agents RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE reports RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE report_deliveries RENAME COLUMN chat_id TO agent_id;"
          "ALTER TABLE task_runs RENAME COLUMN chat_id TO agent_id;"
          "UPDATE factory_items SET record = json_set(json_remove(record, '$.chat_id'), '$.agent_id',"
          " json_extract(record, '$.chat_id')) WHERE json_type(record, '$.chat_id') IS NOT NULL;"
          "UPDATE factory_items SET internal = json_set(json_remove(internal, '$.review_chat_id'),"
          " '$.review_agent_id', json_extract(internal, '$.review_chat_id'))"
          " WHERE json_type(internal, '$.review_chat_id') IS NOT NULL;");
      !r)
    return with_context(r, "failed to run migration v99");

  // Renaming a table or column updates the index definitions that use it but not the indexes' own
  // names, so those are handled here. The test on sql leaves out the automatic indexes behind
  // PRIMARY KEY and UNIQUE, which have no definition and cannot be dropped.
  auto indexes = select_rows<TextPair>(
      c, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND name LIKE '%chat%'",
      &TextPair::first, &TextPair::second);
  if (!indexes) return pass_error(indexes);
  for (const auto& [name, sql] : *indexes) {
    std::string renamed = name;
    // Replaces each "chat" in the name: idx_chat_transcript_order has one at 4 and becomes
    // idx_agent_transcript_order. The search then goes on from 9, just past the five letters put
    // in.
    for (std::size_t at = 0; (at = renamed.find("chat", at)) != std::string::npos; at += 5)
      renamed.replace(at, 4, "agent");
    std::string definition = sql;
    // Only the first match is replaced, which is the index's own name after CREATE INDEX. The
    // table and columns that follow already carry the names given by the renames above.
    if (auto at = definition.find(name); at != std::string::npos) definition.replace(at, name.size(), renamed);
    // Both names come from the schema itself; the old one is quoted as an identifier.
    if (auto r = c.exec_assembled("DROP INDEX " + quote_identifier(name) + "; " + definition); !r)
      return with_context(r, "failed to rename index {}", name);
  }
  return {};
}

}  // namespace wendro::db
