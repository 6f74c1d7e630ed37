/*
 * Decides whether files merged by a folder project's run were touched again within the rework
 * window. check_reworks spaces the passes and spawns them; a pass goes through the projects this
 * node runs, reads the git log after each candidate's merge commit and hands it to
 * log_shows_rework. A hit is stored at once, a miss only when the window has closed. The result is
 * written under the engine's in-flight mark, onto a freshly loaded run.
 */
#include "daemon/factory/projects/rework.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/factory/engine/factory_clock.hpp"
#include "daemon/factory/engine/tasks.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;
using log::kv;

namespace {

constexpr std::chrono::seconds kPassSpacing = 3600s;

// Longer ids pass as well, so 64-digit SHA-256 object ids are taken beside the 40-digit SHA-1
// ones.
bool hex_id(std::string_view text) {
  if (text.size() < 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// from_chars accepts a minus but no plus, so one leading plus is dropped first. The whole text
// must be a number: "+12" gives 12, while "12x" and an empty text give none.
std::optional<std::int64_t> signed_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Each header line (object id, tab, commit seconds) decides whether the file names below it count,
// until the next header. With a merge at 1000 and a window of 500, a commit at 1500 counts and one
// at 1501 does not. Names before the first header, or under one with an unreadable time, are
// ignored.
bool log_shows_rework(std::string_view log, const std::vector<std::string>& merged_files, Timestamp merged_at) {
  if (merged_files.empty()) return false;
  const std::set<std::string_view> merged(merged_files.begin(), merged_files.end());
  const std::int64_t window_end = merged_at.seconds() + kReworkWindowSeconds;
  bool counts = false;
  for (std::string_view rest = log; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = text::trim_unicode_space(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && hex_id(line.substr(0, tab))) {
      const auto at = signed_number(line.substr(tab + 1));
      counts = at && *at <= window_end;
      continue;
    }
    if (counts && merged.contains(line)) return true;
  }
  return false;
}

boost::asio::awaitable<void> check_reworks_now(const FactoryEngine& engine, Timestamp now) {
  auto projects = local_runner_projects(engine);
  if (!projects) {
    factory_log().warn("could not load factory projects", {kv("error", projects.error().to_string())});
    co_return;
  }
  for (const auto& project : *projects) {
    auto target = folder_target(project);
    if (!target) continue;  // forge projects keep their mirrors on their forge's road
    auto runs = factory_project_items(engine, project.id);
    if (!runs) {
      factory_log().warn("could not load factory items", {kv("error", runs.error().to_string())});
      continue;
    }
    for (auto& run : *runs) {
      const Internal& internal = run.internal;
      if (!run.item.merged_at || !internal.merge_sha || !internal.default_branch || !internal.run_as) continue;
      const bool closed = now.seconds() - run.item.merged_at->seconds() >= kReworkWindowSeconds;
      // True is final, false only once the window has closed. A run without a result is still
      // examined after closing, so a late pass can record one.
      if (internal.reworked && (*internal.reworked || closed)) continue;
      const std::string item_id = run.item.id.to_string();
      auto mirror = co_await ensure_item_mirror(engine, run.item, internal);
      Result<std::string> log = mirror ? Result<std::string>() : Result<std::string>(std::unexpected(std::move(mirror.error())));
      // `held` lives to the end of this block, so the lock covers the log read but not the storing
      // below.
      if (mirror) {
        auto held = co_await mirror_lock(*mirror);
        // The range leaves out the merge commit and its ancestors, so the merged work does not
        // count as its own rework. %x09 is the tab that log_shows_rework splits on, and %ct the
        // committer time in seconds.
        std::vector<std::string> args = {"log", "--format=%H%x09%ct", "--name-only", *internal.merge_sha + "..refs/heads/" + *internal.default_branch};
        log = co_await run_git_checked(*mirror, std::move(args), 120s);
      }
      if (!log) {
        factory_log().debug("factory rework check could not read the log", {kv("item_id", item_id), kv("error", log.error().to_string())});
        continue;
      }
      const bool found = log_shows_rework(*log, internal.merged_files, *run.item.merged_at);
      // A miss in an open window is not recorded, as a later commit may still touch the files.
      if (!found && !closed) continue;
      // A run being stepped just now is left for the next pass.
      if (!engine.try_mark_inflight(run.item.id)) continue;
      // The copy read before the log may be stale by now (a deploy or an audit stored while the
      // log was read): the decision goes onto the run as it is stored under the mark.
      auto latest = load_run(engine, run.item.id);
      if (!latest) {
        factory_log().warn("could not record a factory rework result", {kv("item_id", item_id), kv("error", latest.error().to_string())});
      } else if (*latest && (*latest)->internal.merge_sha == internal.merge_sha) {
        // Reached only if the run still has the merge commit whose log was read; a result for
        // another merge is dropped.
        StoredRun& stored = **latest;
        stored.internal.reworked = found;
        if (auto saved = save_item(engine, stored.item, stored.internal); !saved)
          factory_log().warn("could not record a factory rework result", {kv("item_id", item_id), kv("error", saved.error().to_string())});
      }
      // The branches above only log on failure and never leave the loop early, so the mark is
      // cleared either way. An early exit added there would leave the run marked.
      engine.clear_inflight(run.item.id);
    }
  }
}

namespace {
// Takes the shared pointer by value: the coroutine frame then keeps the engine alive while
// check_reworks_now works through a plain reference.
boost::asio::awaitable<void> rework_pass(std::shared_ptr<const FactoryEngine> engine, Timestamp now) {
  co_await check_reworks_now(*engine, now);
}
}  // namespace

bool check_reworks(std::shared_ptr<const FactoryEngine> engine, const boost::asio::any_io_executor& executor, const Clock& clock,
                   ReworkSchedule& schedule) {
  if (!engine) return false;
  const Clock::SteadyTime now = clock.now_steady();
  // A schedule without a last pass runs at once. The steady clock keeps the spacing unaffected by
  // changes to the system time.
  if (schedule.last && now - *schedule.last < kPassSpacing) return false;
  schedule.last = now;
  // Taken before the move below, because the order in which arguments are evaluated is not fixed
  // and `*engine` there could read an emptied pointer.
  const FactoryEngine& owner = *engine;
  spawn_factory_task(owner, executor, rework_pass(std::move(engine), timestamp_of(clock.now_system())));
  return true;
}

}  // namespace wendro::factory
