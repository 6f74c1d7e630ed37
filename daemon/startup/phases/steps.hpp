#pragma once
// The start-up steps of the run function, each its own function, in the order start_and_serve
// (daemon/startup/phases/order.cpp) calls them: daemon/startup/phases/prepare.cpp makes the configuration, the store,
// the sessions and the services; daemon/startup/phases/state.cpp the shared state; daemon/startup/phases/serve.cpp the
// background tasks; daemon/startup/phases/routes.cpp and daemon/startup/phases/listen.cpp the serving.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/endpoints/in_session_listener.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/phases/previous_run.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/net/socket_fwd.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/config/sections/cluster.hpp"

namespace wendro::cluster {
class ClusterNode;
}

namespace wendro::daemon::terminal_watch {
class TerminalWatches;
}

namespace wendro::daemon::pty_holder {
struct RunningHolder;
}

// Held by pointer: the files that open the announcement or build the client port include
// their headers themselves.
namespace wendro::daemon::mdns {
class Responder;
}

namespace wendro::daemon::server {
struct ClientConnectionContext;
struct ClientPortAcceptor;
class ClientServerHandle;
class ServingThreads;
}  // namespace wendro::daemon::server

namespace wendro::daemon {

// Held by pointer: the files that create, hand out or stop the runtimes include their header.
struct Runtimes;

// The log of the start and the stop.
const Log& start_log();

// Logs at debug how long each start-up phase took, from the end of the one before.
class PhaseTimer {
 public:
  void done(std::string_view phase);

 private:
  std::chrono::steady_clock::time_point last_ = Clock::real().now_steady();
};

// What the run function owns outside the start-up task: it outlives the task's frame.
struct RunContext {
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  std::shared_ptr<ShutdownTrigger> trigger;
  std::shared_ptr<boost::asio::signal_set> signals;
  std::shared_ptr<std::atomic<bool>> restart_requested;
  boost::asio::any_io_executor io;
  boost::asio::thread_pool* blocking = nullptr;  // every database call and file load runs here
  std::unique_ptr<Runtimes> runtimes;            // stopped by the run function after serving ends
};

// What the start-up steps make, in the order they make it; each step reads what the earlier
// ones left here. It lives in the start-up task's frame until serving ends.
struct Startup {
  // Out of line (daemon/startup/phases/announce.cpp), where the announcement's type is complete.
  Startup();
  ~Startup();

  Clock::SteadyTime started = Clock::real().now_steady();  // the uptime of "/metrics" counts from here
  std::shared_ptr<const StartupConfig> config;
  std::shared_ptr<const NodeTlsIdentity> identity;
  net::TcpEndpoint address;
  db::DatabaseHandle db;
  std::vector<std::string> addresses;
  InSessionListener in_session;
  std::shared_ptr<config::FeatureService> features;
  std::shared_ptr<SessionManager> sessions;
  std::shared_ptr<terminal_watch::TerminalWatches> terminal_watches;
  std::shared_ptr<SessionCredentials> credentials;
  std::map<std::string, db::ProjectRow> projects;
  RestoredTeams teams;
  std::optional<std::string> default_user;
  std::optional<DaemonServices> services;
  std::shared_ptr<std::atomic<bool>> draining = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ServerState> state;
  std::unique_ptr<mdns::Responder> announcement;  // kept until the run ends
  std::optional<server::Router> router;
  std::shared_ptr<const server::ClientPortAcceptor> client_port;
  std::shared_ptr<server::ClientConnectionContext> client_connections;  // what every client connection shares
  bool browser_tls = false;
  // Agents that had a session id before the start cleared them (their turns may be cut short).
  std::set<std::string> agents_with_session;
  // Opens when the held sessions are re-attached; its run holds the previous run's sessions
  // that were not re-attached, and those that were (in holder-row order): a cluster start
  // tombstones the first and announces the second; the team members among the first are
  // started again, with their agent conversations.
  std::shared_ptr<RestoreGate> restore = std::make_shared<RestoreGate>();
  std::function<void()> begin_reattach;  // set by restore_previous_state; see begin_reattach()
  // The terminal holders found running while the store opened (a cluster start: its peer port
  // waits for the re-attaches); none when the re-attach task looks for them itself.
  std::shared_ptr<const std::vector<pty_holder::RunningHolder>> running_holders;
  std::map<std::string, std::string> conversation_ids;
  std::shared_ptr<cluster::ClusterNode> cluster_node;  // none standalone
  // The member records a cluster start signed for its pinned peers (saved beside the store's
  // opening, daemon/startup/cluster/start/members.cpp); empty when the list was not.
  std::vector<config::MemberRecord> signed_members;
  // Last: stopped and joined first, before what the run holds goes.
  std::jthread program_facts;

  const config::DaemonConfig& settings() const { return *config->loaded; }
};

// The configuration file and the node identity.
boost::asio::awaitable<Result<void>> load_configuration(RunContext& ctx, Startup& s);
// The client port's address, and the start's first log lines.
Result<void> choose_listen_address(Startup& s);
// The co-located command-line client: the desktop app updates its own.
void report_colocated_client(const Startup& s);
// The terminal holders' folder, then the store.
boost::asio::awaitable<Result<void>> open_store(RunContext& ctx, Startup& s);
// The local addresses, the in-session loopback listener, the feature flags, then the session
// manager, empty.
boost::asio::awaitable<Result<void>> start_features_and_sessions(RunContext& ctx, Startup& s);
// The previous run's store rows, then the projects, the teams and the default session user; the
// held sessions' re-attaches are made ready (begin_reattach).
boost::asio::awaitable<void> restore_previous_state(RunContext& ctx, Startup& s);
// Sets `s.begin_reattach`: the re-attaches of the loaded holders, on strands of `ctx.io`, then the
// clean-up of the previous run's rows and of the holders no stored session owns.
void prepare_reattach(RunContext& ctx, Startup& s, std::shared_ptr<PreviousRunLoad> load);
// Starts the held sessions' re-attaches (once; later calls do nothing); `s.restore` opens
// when they are through.
void begin_reattach(Startup& s);
// The terminal holders running now (blocking work on the pool), for `s.running_holders`: taken
// before anything can start a session.
boost::asio::awaitable<std::shared_ptr<const std::vector<pty_holder::RunningHolder>>> find_running_holders_early(
    RunContext& ctx);
// The audit log, the services and broadcast channels, and the runtimes.
boost::asio::awaitable<Result<void>> create_services(RunContext& ctx, Startup& s);

// The server state every handler and task shares.
void build_state(RunContext& ctx, Startup& s);
// The configuration watcher, the flag refresh and the upkeep tasks, on the main loop, and the
// program facts on the blocking pool.
boost::asio::awaitable<void> start_background_tasks(RunContext& ctx, Startup& s);
// What starts agents, tasks or sessions, or delivers to them, spawned on `main_loop` to begin
// once `s.restore` opens (nothing when a stop came first); takes the agents that had a session
// and the conversation ids out of `s`.
void spawn_start_after_restore(const boost::asio::any_io_executor& main_loop, boost::asio::thread_pool& pool, Startup& s);
// The mDNS announcement of the address the client listener bound.
boost::asio::awaitable<void> announce(RunContext& ctx, Startup& s);
// The access file local clients find the daemon by (none without a token); a failure is logged.
boost::asio::awaitable<void> write_local_access(RunContext& ctx, Startup& s, const std::string& identity_hex);
// The router, the browser TLS files and the client port's transports.
boost::asio::awaitable<Result<void>> prepare_serving(RunContext& ctx, Startup& s);
// The tunnel endpoint with `[tunnel] enabled`, else a dial-only dialer (phases/tunnel.cpp).
void start_tunnel(const boost::asio::any_io_executor& main_loop, Startup& s);
// Serves the in-session loopback listener, when there is one, on `ex` with the client port's routes,
// `serving` threads and stop handle (`server`); a stop is logged.
void serve_in_session_listener(const boost::asio::any_io_executor& ex, Startup& s,
                               const std::shared_ptr<server::ClientServerHandle>& server,
                               const std::shared_ptr<server::ServingThreads>& serving);
// Binds the client listener, starts the drain task, serves, then stops.
boost::asio::awaitable<Result<void>> serve_and_stop(RunContext& ctx, Startup& s, PhaseTimer& phases);

// The steps above in order, after the instance lock, then serving.
boost::asio::awaitable<Result<void>> start_and_serve(RunContext& ctx, PhaseTimer& phases);

}  // namespace wendro::daemon
