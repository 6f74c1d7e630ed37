#pragma once
// The teams a standalone node holds: the records by id, behind a read-write lock held for one
// copy in or out, and one asynchronous lock per team that every read-change-store of a team
// holds from its read to its store (a worker start included), so that two changes of one team
// never overwrite each other and two spawns never pass the worker cap together. Also the
// team's row in the store and the record read back from it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/db/teams/teams.hpp"
#include "protocol/team/team.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

// A coroutine lock: acquiring puts the one token into a channel of capacity one.
class TeamMutex {
  struct Channel;

 public:
  // Out of line (daemon/session_team/store.cpp), like every use of the channel.
  explicit TeamMutex(const boost::asio::any_io_executor& executor);
  ~TeamMutex();
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  std::unique_ptr<Channel> slot_;
};

// Holds a team's lock until it goes out of scope.
class TeamLockGuard {
 public:
  static boost::asio::awaitable<TeamLockGuard> acquire(const std::shared_ptr<TeamMutex>& mutex);
  TeamLockGuard(TeamLockGuard&& other) noexcept : mutex_(std::move(other.mutex_)) {}
  TeamLockGuard& operator=(TeamLockGuard&&) = delete;
  ~TeamLockGuard();

 private:
  explicit TeamLockGuard(std::shared_ptr<TeamMutex> mutex) : mutex_(std::move(mutex)) {}
  std::shared_ptr<TeamMutex> mutex_;
};

class TeamStore {
 public:
  explicit TeamStore(boost::asio::any_io_executor executor);

  std::optional<Team> get(const Uuid& id) const;
  std::vector<Team> list() const;
  std::map<Uuid, Team> snapshot() const;
  void put(Team team);
  bool remove(const Uuid& id);
  // The team's change lock (made on first use, kept for the daemon's life).
  std::shared_ptr<TeamMutex> lock_of(const Uuid& id);

 private:
  boost::asio::any_io_executor executor_;
  mutable std::shared_mutex mutex_;
  std::map<Uuid, Team> teams_;
  std::mutex locks_mutex_;
  std::map<Uuid, std::shared_ptr<TeamMutex>> locks_;
};

// The team as the store keeps it, and back.
db::TeamRecordRow team_row(const Team& team);
Result<Team> team_from_row(const db::TeamRecordRow& row);

}  // namespace wendro::daemon::session_team
