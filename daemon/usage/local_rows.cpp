/*
 * Produces this node's usage rows for a time range, with its plan limits. A query first runs an
 * ingest, then reads the summed buckets in one blocking call, turns them into rows and attributes
 * each to a terminal session and a project. Attribution compares working folders with project
 * folders, both as written and with links resolved. The range check and the choice of read step
 * are separate functions that a caller applies before asking for rows.
 */
#include "daemon/usage/local_rows.hpp"

#include <exception>
#include <filesystem>

#include "daemon/usage/fold.hpp"
#include "daemon/usage/ingest_before_query.hpp"
#include "daemon/usage/usage_log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::usage {

namespace {

using log::kv;

constexpr std::int64_t kMaxSteps = 2000;

// Session, label and project stay unset here; attribute_local_usage_rows fills them in afterwards.
UsageRow row_of(db::UsageBucketRow b, const Uuid& node) {
  return UsageRow{.start = b.start,
                  .node_id = node,
                  .provider = b.provider,
                  .model = std::move(b.model),
                  .account = std::move(b.account),
                  .agent_account = std::move(b.agent_account),
                  .cwd = std::move(b.cwd),
                  .source = UsageSource::Terminal,
                  .session_key = std::move(b.session_key),
                  .input_tokens = b.input_tokens,
                  .cache_read_tokens = b.cache_read_tokens,
                  .cache_write_tokens = b.cache_write_tokens,
                  .cache_write_1h_tokens = b.cache_write_1h_tokens,
                  .output_tokens = b.output_tokens,
                  .turns = b.turns,
                  .max_prompt_tokens = b.max_prompt_tokens,
                  .heavy_requests = b.heavy_requests,
                  .cost_micros = b.cost_micros,
                  .cost_basis = b.cost_basis};
}

struct Candidate {
  std::string folder;
  Uuid project;
};

// The deepest project folder wins: for /w/app/web/src, a project at /w/app/web beats one at
// /w/app. With equal lengths the later candidate wins, because of the >=.
std::optional<Uuid> longest_holder(const std::vector<Candidate>& candidates, std::string_view cwd) {
  const Candidate* best = nullptr;
  for (const auto& c : candidates)
    if (path_is_within(cwd, c.folder) && (!best || c.folder.size() >= best->folder.size())) best = &c;
  if (!best) return std::nullopt;
  return best->project;
}

// Any failed store read discards the whole answer, so a caller does not get rows without their
// limits.
Result<LocalUsage> read_local(db::Database& db, std::int64_t from, std::int64_t to, std::int64_t step, const Uuid& node,
                              const std::vector<Project>& projects) {
  auto buckets = db::query_usage_buckets(db, from, to, step);
  if (!buckets) return std::unexpected(buckets.error());
  auto conversations = db::load_terminal_conversations(db);
  if (!conversations) return std::unexpected(conversations.error());
  LocalUsage out;
  out.rows.reserve(buckets->size());
  for (auto& b : *buckets) out.rows.push_back(row_of(std::move(b), node));
  attribute_local_usage_rows(out.rows, *conversations, projects, node);
  auto limits = db::load_usage_limits(db);
  if (!limits) return std::unexpected(limits.error());
  for (auto& l : *limits)
    out.limits.push_back(
        UsageLimit{.node_id = node, .provider = l.provider, .agent_account = std::move(l.agent_account), .windows = std::move(l.windows)});
  return out;
}

}  // namespace

// The error_code overload makes a deleted or unreadable folder an empty result instead of an
// exception.
std::optional<std::string> canonical_usage_path(const std::string& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

void attribute_local_usage_rows(std::vector<UsageRow>& rows,
                                const std::map<std::string, db::StoredTerminalConversation>& conversations,
                                const std::vector<Project>& projects, const Uuid& node_id) {
  std::vector<Candidate> candidates;
  for (const auto& p : projects) {
    // A project without a node id is a candidate on whichever node runs this.
    if (p.node_id && *p.node_id != node_id) continue;
    candidates.push_back(Candidate{p.working_dir, p.id});
    // Both spellings are kept because a row's folder may have been recorded through a link or by
    // its real path.
    if (auto canonical = canonical_usage_path(p.working_dir); canonical && *canonical != p.working_dir)
      candidates.push_back(Candidate{*canonical, p.id});
  }
  // Many rows share a working folder, and resolving one touches the disk, so each distinct folder
  // is worked out once. "No project" is remembered too.
  std::map<std::string, std::optional<Uuid>> by_cwd;
  for (auto& row : rows) {
    // Rows whose conversation is unknown keep an empty session and label.
    if (auto it = conversations.find(row.session_key); it != conversations.end()) {
      row.session_id = it->second.session_id;
      row.label = it->second.label;
    }
    auto [it, fresh] = by_cwd.try_emplace(row.cwd);
    if (fresh) {
      it->second = longest_holder(candidates, row.cwd);
      // The disk is consulted only when the recorded text matched nothing; a match on the text as
      // written is final, even if the resolved path lies in a deeper project.
      if (!it->second)
        if (auto canonical = canonical_usage_path(row.cwd)) it->second = longest_holder(candidates, *canonical);
    }
    row.project_id = it->second;
  }
}

// Returns the text of the first broken rule, or nothing when the range is fine. The order matters:
// once `to` is known to exceed `from`, the difference can overflow only for a negative `from`.
// With from = -10 and to = max - 5 it would be max + 5, so the bound is compared as max - 10
// instead.
std::optional<std::string> check_usage_range(std::int64_t from, std::int64_t to, UsageGranularity granularity,
                                             bool limit_steps) {
  const std::int64_t width = granularity_seconds(granularity);
  if (to <= from) return "the range ends before it starts";
  // A difference past the signed range is longer than any horizon.
  if (from < 0 && to > std::numeric_limits<std::int64_t>::max() + from) return "usage covers at most 400 days at once";
  if (to - from > kRetentionSeconds) return "usage covers at most 400 days at once";
  // With hourly steps, 7200 is accepted, while 7260 leaves a remainder of 60 and is refused.
  if (from % width != 0 || to % width != 0) return "the range must start and end on a whole step";
  // Exactly 2000 steps still pass; in hours that is a little over 83 days.
  if (limit_steps && (to - from) / width > kMaxSteps) return "pick a coarser step: at most 2000 steps at once";
  return std::nullopt;
}

UsageGranularity usage_read_grain(UsageGranularity requested) {
  return requested == UsageGranularity::Day ? UsageGranularity::Hour : requested;
}

boost::asio::awaitable<Result<LocalUsage>> local_usage_rows(const UsageServices& services, std::int64_t from,
                                                            std::int64_t to, UsageGranularity granularity) {
  if (!services.db) co_return fail("no database on this node");
  // The ingest is awaited before the read so that new transcript lines are counted. If it fails,
  // the answer may lag behind the transcripts but is still given.
  if (auto ingested = co_await ingest_before_query(services); !ingested)
    usage_log().warn("usage: ingest before a query failed", {kv("error", ingested.error().to_string())});
  // Without a node id the rows carry a default Uuid, and projects tied to some other node id do
  // not match.
  const Uuid node = services.node_id.value_or(Uuid{});
  const std::int64_t step = granularity_seconds(granularity);
  // Fetched here, before the work moves to another thread, and then moved into the closure.
  std::vector<Project> projects = services.projects ? services.projects() : std::vector<Project>{};
  db::DatabaseHandle db = services.db;
  auto read = [db, from, to, step, node, projects = std::move(projects)]() -> Result<LocalUsage> {
    try {
      return read_local(*db, from, to, step, node, projects);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("usage read stopped"));
    }
  };
  // Without a blocking pool the read runs inline and holds up the calling thread.
  if (services.blocking) co_return co_await run_blocking(*services.blocking, read);
  co_return read();
}

}  // namespace wendro::daemon::usage
