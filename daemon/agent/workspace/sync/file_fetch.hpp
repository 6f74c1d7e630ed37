#pragma once
// One pending workspace file brought from a peer: read there in chunks through forwarded
// `read_agent_workspace_file` requests, written into a hidden part file beside its place inside
// the workspace folder (never through a link), its SHA-256 checked against the listing, then
// put in place and its pending row cleared. At most four such copies run in the daemon at once.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/workspace/sync/fetches.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::agent {

inline constexpr std::chrono::seconds kWorkspaceChunkTimeout{60};

// A counting semaphore for coroutines on any executor: a released permit goes straight to the
// oldest waiter.
class WorkspaceFetchPermits {
 public:
  explicit WorkspaceFetchPermits(std::size_t permits) : free_(permits) {}
  class Permit {
   public:
    explicit Permit(WorkspaceFetchPermits* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit(const Permit&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    WorkspaceFetchPermits* owner_;
  };
  boost::asio::awaitable<Permit> acquire();
  std::size_t available();

 private:
  struct Waiter {
    std::shared_ptr<Timer> wake;
    bool granted = false;
  };
  void release();
  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The daemon's four permits.
WorkspaceFetchPermits& workspace_fetch_permits();

struct WorkspaceFileFetch {
  db::Database& db;
  server::PeerForwarder& peers;
  boost::asio::thread_pool& blocking;
  WorkspaceFetchPermits& permits;
};

// `skipped` when the row is gone or lists another version; `failed` when no source supplied it
// (the row stays); an error only from the store.
boost::asio::awaitable<Result<FileFetch>> fetch_workspace_file(const WorkspaceFileFetch& ctx, const Uuid& agent_id,
                                                               const std::filesystem::path& workspace,
                                                               const db::AgentWorkspaceEntry& listed,
                                                               const std::vector<Uuid>& sources);

// The transfer of the fetch passes (`WorkspaceFetchHooks::transfer`): the agent's own folder,
// the sources as node ids, the daemon's permits. An agent no longer stored skips its files.
std::function<boost::asio::awaitable<Result<FileFetch>>(Uuid, db::PendingWorkspaceFile, std::vector<std::string>)>
workspace_file_transfer(std::shared_ptr<const AgentServices> services, std::shared_ptr<server::PeerForwarder> peers);

}  // namespace wendro::daemon::agent
