#pragma once
// The background upkeep start-up launches, each a detached task on the main event loop that
// runs until the loop stops: the session output prune, the WAL checkpoint, the eviction of
// stale authentication failure records, the return of freed heap memory to the system and
// the removal of removed sessions' output with the return of the store's free pages; on a
// cluster node also the session ownership announcements (until the node stops).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/auth/rate_limits.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
class ClusterNode;
}

namespace wendro::daemon {

class SessionManager;

struct UpkeepPeriods {
  std::chrono::milliseconds prune_delay{60'000};
  std::chrono::milliseconds prune_every{600'000};
  std::chrono::milliseconds checkpoint_every{300'000};
  std::chrono::milliseconds auth_eviction_every{6'000'000};
  std::chrono::milliseconds heap_trim_every{60'000};
  // Short enough that the code an idle daemon's passes map back in is let go before the next
  // passes add to it: each fault maps the neighbouring pages of the file with it (about 90 KiB),
  // and at a minute the first passes of the start's tasks (each task's statements prepared, its
  // first calls into the libraries bound) kept an idle daemon above 20 MB from its 30th second on.
  // The heap's trim keeps its own period: it walks every arena under that arena's lock.
  std::chrono::milliseconds code_release_every{15'000};
  std::chrono::milliseconds space_return_every{5'000};
  std::chrono::milliseconds ownership_every{30'000};
  Clock* clock = &Clock::real();  // what the periods are measured on
};

// What the session ownership task does on a cluster node: the ids of the live local sessions,
// their announcement to every linked peer (`session_ownership_announce`), given the way to take
// the ids so that each link's list is taken as the announcement is queued there, and putting
// back into the cluster state each live session it lacks or lists under another owner. The
// task ends once `running` says the cluster node has stopped.
struct SessionOwnershipHooks {
  std::function<std::vector<std::string>()> live_session_ids;
  std::function<void(const std::function<std::vector<std::string>()>& live_session_ids)> announce;
  std::function<void()> reassert_live_sessions;
  std::function<bool()> running;
};

// First pass `ownership_every` after the start, then one every `ownership_every`: the
// announcement (an empty list too), then the reassertion.
boost::asio::awaitable<void> session_ownership_task(const SessionOwnershipHooks& hooks, UpkeepPeriods periods = {});

// Starts the session ownership task of a cluster node, detached; it holds neither the sessions
// nor the node, and ends at the first pass after the node stopped.
void start_session_ownership_task(boost::asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                                  const std::shared_ptr<cluster::ClusterNode>& node, UpkeepPeriods periods = {});

// First pass after `prune_delay`, then every `prune_every`.
// The tasks take references: start_upkeep_tasks keeps what they use alive.
boost::asio::awaitable<void> session_output_prune_task(boost::asio::thread_pool& pool, db::Database& db,
                                                       std::uint64_t keep_rows, std::uint32_t max_age_days,
                                                       UpkeepPeriods periods = {});
// First checkpoint at once.
boost::asio::awaitable<void> wal_checkpoint_task(boost::asio::thread_pool& pool, db::Database& db,
                                                 UpkeepPeriods periods = {});
// First eviction at once.
boost::asio::awaitable<void> auth_eviction_task(AuthRateLimiter& limiter, UpkeepPeriods periods = {});

// Every `space_return_every`: removes the stored output of removed sessions, a batch at a
// time, then returns the file's free pages to the file system, a step at a time (all of them
// after a removal; otherwise only while at least 16 MiB are free), and after either cuts the
// write-ahead log back and gives the store's page caches and the heap back. Each batch is a
// short call on the pool, so a stop never waits for more than one.
boost::asio::awaitable<void> store_space_task(boost::asio::thread_pool& pool, db::Database& db,
                                              UpkeepPeriods periods = {});

struct UpkeepInputs {
  boost::asio::thread_pool* pool = nullptr;
  db::DatabaseHandle db;
  std::uint64_t output_keep_rows = 50000;
  std::uint32_t output_max_age_days = 30;
  std::shared_ptr<AuthRateLimiter> auth_limiter;
  UpkeepPeriods periods;
};

// Gives the heap's free pages back to the system every `heap_trim_every` (the first a period
// after the start), on the pool: after a burst (many connections, a long history) the
// allocator keeps what it freed otherwise. The mappings of code and read-only data go with
// them (`platform::release_read_only_pages`), and between trims every `code_release_every`.
boost::asio::awaitable<void> heap_trim_task(boost::asio::thread_pool& pool, UpkeepPeriods periods = {});

// Starts the five tasks, in that order, and the return of memory after bursts of session output
// (the store's page caches, then the heap: `return_memory_after_bursts`), detached.
void start_upkeep_tasks(boost::asio::any_io_executor ex, UpkeepInputs in);

}  // namespace wendro::daemon
