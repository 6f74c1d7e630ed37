#pragma once
// What the server state is built from, and its building: only the start step that builds the
// state needs the complete services and restored rows that go into it.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/phases/previous_run.hpp"

namespace wendro::daemon {

struct DaemonServices;
class SessionCredentials;

struct ServerStateInputs {
  boost::asio::any_io_executor input;
  boost::asio::any_io_executor session_loop;
  std::shared_ptr<const StartupConfig> config;
  std::shared_ptr<const NodeTlsIdentity> identity;
  db::DatabaseHandle db;
  std::shared_ptr<SessionManager> sessions;
  const DaemonServices* services = nullptr;
  std::map<std::string, db::ProjectRow> projects;
  RestoredTeams teams;
  std::optional<std::string> default_session_user;
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<std::atomic<bool>> restart_requested;
  std::shared_ptr<ShutdownTrigger> shutdown_trigger;
  std::shared_ptr<config::FeatureService> features;
  std::shared_ptr<SessionCredentials> credentials;
  boost::asio::thread_pool* blocking = nullptr;
  // Ends once the held sessions are back (the restore's gate); session credentials wait for it.
  std::function<boost::asio::awaitable<void>()> sessions_restored;
};

// Creates the limiters (10 failures in 60 s lock out for 300 s; 64 open unauthenticated
// connections, 8 per source, 32 from loopback), gathers the state and publishes it in the slot.
std::shared_ptr<ServerState> build_server_state(ServerStateInputs in);

}  // namespace wendro::daemon
