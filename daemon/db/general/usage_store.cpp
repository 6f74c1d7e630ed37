/*
 * Keeps token and cost counters in time buckets, together with the read position of each ingested
 * source, plan limit readings and the lookups that tie conversations to their owners. add_usage
 * adds deltas to buckets and stores the source's new position in one transaction;
 * query_usage_buckets later sums the buckets into steps of the caller's choice. rollup_usage folds
 * older buckets into hours, and prune_usage deletes what lies before a given time. Loaders read
 * rows through RowReader, which collects the first column error so that one check per row is
 * enough. Bucket times are in seconds, ingest mtimes in milliseconds.
 */
#include "daemon/db/general/usage_store.hpp"

#include <limits>

#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

namespace {

// SQLite integers are signed 64-bit numbers, so the upper half of the unsigned range has no stored
// form.
constexpr std::uint64_t kMaxStored = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Saturates instead of wrapping: 2^63 is stored as 2^63 - 1, where a plain cast would make it
// negative.
std::int64_t clamp(std::uint64_t v) { return static_cast<std::int64_t>(v > kMaxStored ? kMaxStored : v); }
// The way back from the database: a negative stored value reads as 0 rather than as a huge
// unsigned number.
std::uint64_t counter(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// An absent value is stored as NULL, which keeps an unknown cost apart from a cost of zero.
Statement& bind_counter(Statement& st, int i, const std::optional<std::uint64_t>& v) {
  if (v) return st.bind(i, clamp(*v));
  return st.bind_null(i);
}

// The seventeen columns of a bucket row, in the order every writer binds them.
#define USAGE_BUCKET_COLUMNS                                                                                   \
  "bucket, provider, model, account, agent_account, cwd, session_key, input_tokens, cache_read_tokens,"        \
  " cache_write_tokens, output_tokens, turns, cost_micros, cost_basis, cache_write_1h_tokens, max_prompt_tokens," \
  " heavy_requests"
// The conflict target of each upsert into usage_buckets. SQLite accepts it only if a primary key
// or unique index covers exactly these columns, so a change here needs the same change in the
// schema.
#define USAGE_BUCKET_KEY "bucket, provider, model, account, agent_account, cwd, session_key"
// Merges a new row into the bucket that already has its key. Bare names are the stored values,
// excluded.* the new ones. Counters add up, but the largest prompt is a maximum. The cost stays
// NULL only while both sides are NULL; otherwise a missing side counts as 0, so NULL and 500 give
// 500. The caller passes the SQL expression for cost_basis, because adding usage and folding hours
// settle it differently.
#define USAGE_BUCKET_SUMS(basis)                                                                                   \
  " ON CONFLICT(" USAGE_BUCKET_KEY ") DO UPDATE SET"                                                               \
  " input_tokens = input_tokens + excluded.input_tokens,"                                                          \
  " cache_read_tokens = cache_read_tokens + excluded.cache_read_tokens,"                                           \
  " cache_write_tokens = cache_write_tokens + excluded.cache_write_tokens,"                                        \
  " output_tokens = output_tokens + excluded.output_tokens, turns = turns + excluded.turns,"                       \
  " cost_micros = CASE WHEN cost_micros IS NULL AND excluded.cost_micros IS NULL THEN NULL"                        \
  " ELSE COALESCE(cost_micros, 0) + COALESCE(excluded.cost_micros, 0) END,"                                        \
  " cost_basis = " basis ","                                                                                       \
  " cache_write_1h_tokens = cache_write_1h_tokens + excluded.cache_write_1h_tokens,"                               \
  " max_prompt_tokens = MAX(max_prompt_tokens, excluded.max_prompt_tokens),"                                       \
  " heavy_requests = heavy_requests + excluded.heavy_requests"

// Turns the stored name back into the enum; a name the enum does not know is an error and not a
// default.
Result<AgentProvider> provider_of(const std::string& text) {
  if (auto p = rec::enum_from_name<AgentProvider>(text)) return *p;
  return failf("unknown usage provider {}", text);
}

// Column reads of one row: the first failure, under `context`.
struct RowReader {
  // Reads go to the statement's current row, so the loops build a new reader after each step.
  const Statement& st;
  const char* context;
  // Set by the first read that fails and kept from then on. Later reads still run, and failed ones
  // give 0, empty text or an empty optional, so callers must check this before they use any value
  // of the row.
  std::optional<Error> error;
  std::int64_t integer(int i) {
    auto v = st.integer(i);
    if (!v && !error) error = Error(v.error()).context(context);
    return v ? *v : 0;
  }
  std::optional<std::int64_t> opt_integer(int i) {
    auto v = st.opt_integer(i);
    if (!v && !error) error = Error(v.error()).context(context);
    return v ? *v : std::nullopt;
  }
  std::string text(int i) {
    auto v = st.text(i);
    if (!v && !error) error = Error(v.error()).context(context);
    return v ? std::move(*v) : std::string();
  }
  std::optional<std::string> opt_text(int i) {
    auto v = st.opt_text(i);
    if (!v && !error) error = Error(v.error()).context(context);
    return v ? std::move(*v) : std::nullopt;
  }
  double real(int i) {
    // Whole numbers may come back as integers, so both numeric types are accepted. For NULL or
    // text, sqlite3_column_double would quietly return a converted number such as 0; here that is
    // an error.
    if (st.column_type(i) == SQLITE_FLOAT || st.column_type(i) == SQLITE_INTEGER) return sqlite3_column_double(st.raw(), i);
    if (!error) error = Error("expected a number").context(context);
    return 0;
  }
};

// Reads a two-column query into a map from the first column to the second. Both columns must hold
// text, and a key that occurs again replaces the earlier value.
Result<std::map<std::string, std::string>> query_text_pairs(Connection& c, Sql sql) {
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  std::map<std::string, std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to read conversation owners");
    if (!*more) break;
    RowReader row{*st, "failed to read conversation owners"};
    std::string key = row.text(0), value = row.text(1);
    if (row.error) return std::unexpected(*row.error);
    out[std::move(key)] = std::move(value);
  }
  return out;
}

}  // namespace

// All deltas of a call share the provider, the accounts and the cost basis. With no deltas the
// ingest state is still saved, so a source that yielded no usage moves forward too.
Result<void> add_usage(Database& db, const UsageIngestState& state, AgentProvider provider, const std::string& account,
                       const std::string& agent_account, bool charged, const std::vector<UsageBucketDelta>& deltas) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // The counters and the position they were read up to must be committed together. Otherwise a
  // failure in between would count the same input again on the next read, or skip it.
  Transaction tx(c);
  if (auto begun = tx.begin(); !begun) return begun;
  if (!deltas.empty()) {
    // The basis of the newest delta replaces the stored one here, unlike in rollup_usage, where
    // the two are compared.
    auto st = c.prepare_cached("INSERT INTO usage_buckets (" USAGE_BUCKET_COLUMNS
                               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
                               USAGE_BUCKET_SUMS("excluded.cost_basis"));
    if (!st) return fail_with(st, "failed to add usage");
    const std::string_view provider_text = rec::enum_name(provider);
    for (const auto& d : deltas) {
      // The statement is run once per delta, and SQLite needs the reset before it takes new
      // values.
      st->reset();
      st->bind(1, d.bucket).bind(2, provider_text).bind(3, d.model).bind(4, account).bind(5, agent_account);
      st->bind(6, d.cwd).bind(7, d.session_key).bind(8, clamp(d.input_tokens)).bind(9, clamp(d.cache_read_tokens));
      st->bind(10, clamp(d.cache_write_tokens)).bind(11, clamp(d.output_tokens)).bind(12, clamp(d.turns));
      // The cost is the one counter that may be missing, so it is bound through bind_counter.
      bind_counter(*st, 13, d.cost_micros).bind(14, charged ? "charged" : "estimate");
      st->bind(15, clamp(d.cache_write_1h_tokens)).bind(16, clamp(d.max_prompt_tokens)).bind(17, clamp(d.heavy_requests));
      if (auto r = st->run(); !r) return fail_with(r, "failed to add usage");
    }
  }
  // There is one row per path, and each save overwrites all its other columns, so an absent
  // last_id or context clears the stored one.
  auto stored = run_statement(
      c,
      "INSERT INTO usage_ingest_files (path, \"offset\", size, mtime, identity, last_id, context)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(path) DO UPDATE SET \"offset\" = excluded.\"offset\","
      " size = excluded.size, mtime = excluded.mtime, identity = excluded.identity, last_id = excluded.last_id,"
      " context = excluded.context",
      "failed to record a usage ingest state", [&](Statement& st) {
        st.bind(1, state.path).bind(2, clamp(state.offset)).bind(3, clamp(state.size)).bind(4, state.mtime);
        st.bind(5, state.identity).bind(6, state.last_id).bind(7, state.context);
      });
  if (!stored) return stored;
  if (auto committed = tx.commit(); !committed) return fail_with(committed, "failed to commit usage ingest");
  return {};
}

Result<std::optional<UsageIngestState>> load_usage_ingest_state(Database& db, const std::string& path) {
  constexpr const char* kContext = "failed to read a usage ingest state";
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT path, \"offset\", size, mtime, identity, last_id, context FROM usage_ingest_files WHERE path = ?1");
  if (!st) return fail_with(st, kContext);
  st->bind(1, path);
  auto more = st->step();
  if (!more) return fail_with(more, kContext);
  // A path without a row gives an empty optional, so callers can tell a source never recorded from
  // a failed read.
  if (!*more) return std::optional<UsageIngestState>{};
  RowReader row{*st, kContext};
  UsageIngestState state{.path = row.text(0),
                         .offset = counter(row.integer(1)),
                         .size = counter(row.integer(2)),
                         .mtime = row.integer(3),
                         .identity = row.text(4),
                         .last_id = row.opt_text(5),
                         .context = row.opt_text(6)};
  if (row.error) return std::unexpected(*row.error);
  return std::optional<UsageIngestState>(std::move(state));
}

Result<std::unordered_map<std::string, StoredFileFacts>> load_usage_file_facts_under(Database& db, const std::string& prefix) {
  constexpr const char* kContext = "failed to read a usage ingest state";
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // The prefix's range of the primary key: [prefix, prefix with its last byte raised).
  std::string end = prefix;
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) end.pop_back();
  // Raises the last byte to get the exclusive upper bound: "a/b" gives "a/c", which takes in
  // everything that starts with "a/b". A 0xff byte cannot be raised, so the loop above drops it
  // and the byte before is raised instead. If no byte is left, the query has no upper bound.
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  auto st = guard->conn().prepare(
      "SELECT path, size, mtime FROM usage_ingest_files WHERE path >= ?1 AND (?2 = '' OR path < ?2)");
  if (!st) return fail_with(st, kContext);
  st->bind(1, prefix).bind(2, end);
  std::unordered_map<std::string, StoredFileFacts> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, kContext);
    if (!*more) break;
    RowReader row{*st, kContext};
    std::string path = row.text(0);
    const StoredFileFacts facts{.size = counter(row.integer(1)), .mtime = row.integer(2)};
    if (row.error) return std::unexpected(*row.error);
    out.emplace(std::move(path), facts);
  }
  return out;
}

// Returns the buckets in [from, to) grouped into steps. Rows are filtered by their own time, but
// each group is labelled with the start of its step, so the first label can lie before from: with
// from 7260 and step 3600, a bucket at 7260 is reported under 7200.
Result<std::vector<UsageBucketRow>> query_usage_buckets(Database& db, std::int64_t from, std::int64_t to, std::int64_t step) {
  // A step of 0 would make the modulo below NULL in SQLite, and all rows would fall into one group
  // without a start.
  if (step < 1) return fail("usage step must be positive");
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // SUM skips NULL costs and is NULL only when the whole group has none. MAX on cost_basis
  // compares text, and "estimate" sorts after "charged", so a group that mixes the two counts as
  // an estimate.
  auto st = guard->conn().prepare(
      "SELECT bucket - (bucket % ?3) AS start, provider, model, account, agent_account, cwd, session_key,"
      " SUM(input_tokens), SUM(cache_read_tokens), SUM(cache_write_tokens), SUM(output_tokens), SUM(turns),"
      " SUM(cost_micros), MAX(cost_basis), SUM(cache_write_1h_tokens), MAX(max_prompt_tokens), SUM(heavy_requests)"
      " FROM usage_buckets WHERE bucket >= ?1 AND bucket < ?2"
      " GROUP BY start, provider, model, account, agent_account, cwd, session_key ORDER BY start");
  if (!st) return fail_with(st, "failed to prepare the usage query");
  st->bind(1, from).bind(2, to).bind(3, step);
  std::vector<UsageBucketRow> rows;
  // first only chooses the message: an error on the first step is reported as the query failing, a
  // later one as a row failing.
  for (bool first = true;; first = false) {
    auto more = st->step();
    if (!more) return fail_with(more, first ? "failed to read usage" : "failed to read a usage row");
    if (!*more) break;
    RowReader row{*st, "failed to read a usage row"};
    UsageBucketRow out;
    out.start = row.integer(0);
    const std::string provider = row.text(1);
    out.model = row.text(2);
    out.account = row.text(3);
    out.agent_account = row.text(4);
    out.cwd = row.text(5);
    out.session_key = row.text(6);
    out.input_tokens = counter(row.integer(7));
    out.cache_read_tokens = counter(row.integer(8));
    out.cache_write_tokens = counter(row.integer(9));
    out.output_tokens = counter(row.integer(10));
    out.turns = counter(row.integer(11));
    // Without a cost in the group the field is left unset instead of becoming 0.
    if (auto cost = row.opt_integer(12)) out.cost_micros = counter(*cost);
    const std::string basis = row.text(13);
    out.cache_write_1h_tokens = counter(row.integer(14));
    out.max_prompt_tokens = counter(row.integer(15));
    out.heavy_requests = counter(row.integer(16));
    if (row.error) return std::unexpected(*row.error);
    auto p = provider_of(provider);
    if (!p) return std::unexpected(p.error());
    out.provider = *p;
    if (basis == "charged")
      out.cost_basis = UsageCostBasis::Charged;
    else if (basis == "estimate")
      out.cost_basis = UsageCostBasis::Estimate;
    else
      return failf("unknown usage cost basis {}", basis);
    rows.push_back(std::move(out));
  }
  return rows;
}

// Deletes buckets, ingest states and terminal conversations older than before, which is in
// seconds. The returned number covers the buckets alone.
Result<std::int64_t> prune_usage(Database& db, std::int64_t before) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto buckets = run_statement(c, "DELETE FROM usage_buckets WHERE bucket < ?1", "failed to prune usage",
                               [&](Statement& st) { st.bind(1, before); });
  if (!buckets) return pass_error(buckets);
  // changes() reports on the latest statement, so it has to be read before the next DELETE runs.
  const std::int64_t deleted = c.changes();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
  // mtime is compared in milliseconds, so 1000 becomes 1000000. Limits too large to multiply are
  // held at the ends of the 64-bit range, since signed overflow is undefined behaviour.
  const std::int64_t before_ms = before > kMax / 1000 ? kMax : before < kMin / 1000 ? kMin : before * 1000;
  // States whose path starts with "chat:" are kept whatever their age.
  auto states = run_statement(c, "DELETE FROM usage_ingest_files WHERE path NOT LIKE 'chat:%' AND mtime < ?1",
                              "failed to prune usage ingest states", [&](Statement& st) { st.bind(1, before_ms); });
  if (!states) return pass_error(states);
  auto conversations = run_statement(c, "DELETE FROM usage_terminal_conversations WHERE updated_at < ?1",
                                     "failed to prune terminal conversations", [&](Statement& st) { st.bind(1, before); });
  if (!conversations) return pass_error(conversations);
  return deleted;
}

// Folds the rows before the limit that do not lie on a full hour into the row of their hour, then
// deletes them. Rows already on the hour stay and take in the sums. With a limit of 7300, the row
// at 7260 moves into 7200 while one at 7320 waits; a later call with a higher limit adds it to the
// same row.
Result<std::int64_t> rollup_usage(Database& db, std::int64_t before) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // The fold and the delete must take effect together: a fold alone would count the usage twice, a
  // delete alone would lose it.
  Transaction tx(c);
  if (auto begun = tx.begin(); !begun) return std::unexpected(begun.error());
  // The outer SELECT ends in WHERE true because SQLite could otherwise read the ON of the upsert
  // as a join condition. If the folded rows and the hour's row differ in basis, the MAX makes the
  // result "estimate".
  auto folded = run_statement(
      c,
      "INSERT INTO usage_buckets (" USAGE_BUCKET_COLUMNS ") SELECT * FROM ("
      "SELECT bucket - (bucket % 3600) AS hour, provider, model, account, agent_account, cwd, session_key,"
      " SUM(input_tokens), SUM(cache_read_tokens), SUM(cache_write_tokens), SUM(output_tokens), SUM(turns),"
      " SUM(cost_micros), MAX(cost_basis), SUM(cache_write_1h_tokens), MAX(max_prompt_tokens), SUM(heavy_requests)"
      " FROM usage_buckets WHERE bucket < ?1 AND bucket % 3600 != 0"
      " GROUP BY hour, provider, model, account, agent_account, cwd, session_key) WHERE true"
      USAGE_BUCKET_SUMS("MAX(cost_basis, excluded.cost_basis)"),
      "failed to fold minute usage into hours", [&](Statement& st) { st.bind(1, before); });
  if (!folded) return pass_error(folded);
  // The condition must match the one of the fold exactly, so that the rows removed are the ones
  // just summed.
  auto dropped = run_statement(c, "DELETE FROM usage_buckets WHERE bucket < ?1 AND bucket % 3600 != 0",
                               "failed to drop folded minute usage", [&](Statement& st) { st.bind(1, before); });
  if (!dropped) return pass_error(dropped);
  // Counts the finer rows that were dropped, not the hour rows written.
  const std::int64_t count = c.changes();
  if (auto committed = tx.commit(); !committed) return fail_with(committed, "failed to commit the usage rollup");
  return count;
}

// Keeps the latest reading per provider, agent account and window. A reading older than the stored
// one is ignored without an error, and one with the same seen_at replaces it.
Result<void> record_usage_limits(Database& db, AgentProvider provider, const std::string& agent_account,
                                 const std::vector<UsageLimitWindow>& readings) {
  if (readings.empty()) return {};
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto st = c.prepare_cached(
      "INSERT INTO usage_limits (provider, agent_account, \"window\", used_percent, resets_at, seen_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(provider, agent_account, \"window\") DO UPDATE SET"
      " used_percent = excluded.used_percent, resets_at = excluded.resets_at, seen_at = excluded.seen_at"
      " WHERE excluded.seen_at >= usage_limits.seen_at");
  if (!st) return fail_with(st, "failed to record a plan usage reading");
  const std::string_view provider_text = rec::enum_name(provider);
  for (const auto& r : readings) {
    st->reset();
    st->bind(1, provider_text).bind(2, agent_account).bind(3, rec::enum_name(r.window)).bind(4, r.used_percent);
    st->bind(5, r.resets_at).bind(6, r.seen_at);
    if (auto ran = st->run(); !ran) return fail_with(ran, "failed to record a plan usage reading");
  }
  // Readings without an account are placeholders until one is named: once a named account has been
  // recorded, the provider's unnamed rows are deleted. A call without an account leaves the other
  // rows alone.
  if (agent_account.empty()) return {};
  return run_statement(c, "DELETE FROM usage_limits WHERE provider = ?1 AND agent_account = ''",
                       "failed to drop unnamed plan usage readings", [&](Statement& s) { s.bind(1, provider_text); });
}

Result<std::vector<StoredUsageLimit>> load_usage_limits(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // The order puts all windows of one provider and account next to each other, which the grouping
  // below relies on.
  auto st = guard->conn().prepare(
      "SELECT provider, agent_account, \"window\", used_percent, resets_at, seen_at FROM usage_limits"
      " ORDER BY provider, agent_account, \"window\"");
  if (!st) return pass_error(st);
  std::vector<StoredUsageLimit> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    RowReader row{*st, "failed to read a plan usage reading"};
    const std::string provider_text = row.text(0);
    std::string account = row.text(1);
    const std::string window_text = row.text(2);
    UsageLimitWindow w;
    w.used_percent = row.real(3);
    w.resets_at = row.opt_integer(4);
    w.seen_at = row.integer(5);
    if (row.error) return std::unexpected(*row.error);
    auto provider = provider_of(provider_text);
    if (!provider) return std::unexpected(provider.error());
    auto window = rec::enum_from_name<UsageLimitWindowKind>(window_text);
    // A stored window name that the enum does not know fails the whole load instead of being
    // skipped.
    if (!window) return failf("unknown plan usage window {}", window_text);
    w.window = *window;
    // Only the last group can match, thanks to the query's order. Three rows for one account
    // become one entry with three windows; the account text is moved only when a new entry starts.
    if (!out.empty() && out.back().provider == *provider && out.back().agent_account == account)
      out.back().windows.push_back(w);
    else
      out.push_back(StoredUsageLimit{.provider = *provider, .agent_account = std::move(account), .windows = {w}});
  }
  return out;
}

// Loads the whole table that save_terminal_conversation fills, but with the session id parsed as a
// UUID. One row whose session id does not parse fails the entire load.
Result<std::map<std::string, StoredTerminalConversation>> load_terminal_conversations(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT conversation_id, session_id, label FROM usage_terminal_conversations");
  if (!st) return pass_error(st);
  std::map<std::string, StoredTerminalConversation> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to read a terminal conversation");
    if (!*more) break;
    RowReader row{*st, "failed to read a terminal conversation"};
    std::string id = row.text(0);
    const std::string session = row.text(1);
    auto label = row.opt_text(2);
    if (row.error) return std::unexpected(*row.error);
    auto uuid = Uuid::parse(session);
    if (!uuid) return fail("invalid terminal session id");
    out[std::move(id)] = StoredTerminalConversation{.session_id = *uuid, .label = std::move(label)};
  }
  return out;
}

// Builds three maps from conversation id to owner: agent id, task label and team name. A single
// lock spans the three queries. A conversation may appear in more than one map, and nothing here
// decides between them.
Result<ConversationOwners> load_conversation_owners(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto agents = query_text_pairs(c, "SELECT conversation_id, id FROM agents WHERE conversation_id IS NOT NULL");
  if (!agents) return std::unexpected(agents.error());
  ConversationOwners owners;
  for (auto& [conversation, id] : *agents) {
    auto uuid = Uuid::parse(id);
    if (!uuid) return fail("invalid agent id");
    owners.agents[conversation] = *uuid;
  }
  // The label is the task's name, or the command line of its executor if the name is NULL or
  // empty, or else the task id. A run counts only through a session that has a resume_id, since
  // that is the map's key.
  auto runs = query_text_pairs(
      c,
      "SELECT s.resume_id, COALESCE(NULLIF(t.name, ''), json_extract(t.executor, '$.command_line'), t.id)"
      " FROM task_runs r JOIN sessions s ON s.id = r.session_id JOIN tasks t ON t.id = r.task_id"
      " WHERE s.resume_id IS NOT NULL");
  if (!runs) return std::unexpected(runs.error());
  owners.task_runs = std::move(*runs);
  auto teams = query_text_pairs(
      c, "SELECT s.resume_id, t.name FROM sessions s JOIN teams t ON t.id = s.team_id WHERE s.resume_id IS NOT NULL");
  if (!teams) return std::unexpected(teams.error());
  owners.teams = std::move(*teams);
  return owners;
}

// Returns the agent's lines with an id above after, oldest first. A caller can go on from the last
// id it received: after 41 only rows from 42 on are returned, and with nothing new the list is
// empty.
Result<std::vector<AgentTranscriptRow>> load_transcript_rows_after(Database& db, const Uuid& agent_id, std::int64_t after) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT id, recorded_at, line FROM agent_transcript WHERE agent_id = ?1 AND id > ?2 ORDER BY id");
  if (!st) return pass_error(st);
  st->bind(1, agent_id.to_string()).bind(2, after);
  std::vector<AgentTranscriptRow> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to read an agent transcript row");
    if (!*more) break;
    RowReader row{*st, "failed to read an agent transcript row"};
    const std::int64_t id = row.integer(0);
    const std::string recorded = row.text(1);
    std::string line = row.text(2);
    if (row.error) return std::unexpected(*row.error);
    // The time is stored as text, and one value that does not parse fails the load, so no partial
    // list is returned.
    auto at = stored_time(recorded, "invalid agent transcript recorded_at");
    if (!at) return std::unexpected(at.error());
    rows.push_back(AgentTranscriptRow{.id = id, .recorded_at = *at, .line = std::move(line)});
  }
  return rows;
}

}  // namespace wendro::db
