// The start-up step that starts the local addresses, the feature flags and the session manager
// with the watchers of its terminals.

#include "daemon/session/neighbours.hpp"
#include "daemon/startup/phases/steps.hpp"


#include <utility>

#include <boost/asio/this_coro.hpp>

#include "daemon/config/defaults.hpp"
#include "daemon/flags/signed_flags.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/agent_program/program_runtime.hpp"
#include "daemon/session/terminal/recorders.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/terminal_watch/signal_recorder.hpp"
#include "daemon/session_supervision/activity.hpp"
#include "daemon/session_supervision/stall_watch.hpp"
#include "daemon/startup/agents/bash_output.hpp"
#include "daemon/startup/endpoints/local_addrs.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

// The local addresses, the feature flags, then the session manager, empty.
asio::awaitable<Result<void>> start_features_and_sessions(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  s.addresses = co_await run_blocking(
      pool, [&] { return detect_local_addresses(system_address_sources(), include_dns_name(settings)); });
  auto in_session = bind_in_session_listener(ctx.io);
  if (!in_session) co_return std::unexpected(std::move(in_session.error()));
  s.in_session = std::move(*in_session);
  const auto socket = session_daemon_socket(s.address, s.in_session.address, s.addresses);
  s.features = co_await run_blocking(
      pool, [&] { return config::load_feature_flags(settings, ctx.data_dir, config::pinned_flags_verifier()); });
  // Sessions get signed grants from the one issuer; the admin token itself never leaves the daemon.
  s.credentials = std::make_shared<SessionCredentials>(*settings.token, session_credential_scope(cluster_node_id(settings)));
  auto issuer = std::make_shared<SessionCredentialIssuer>(
      *settings.token, session_node_name(cluster_node_id(settings)),
      [credentials = s.credentials](const SessionGrant& grant) -> Result<std::string> {
        return credentials->mint(grant);
      });
  session::SessionSettings session_settings{
      .claude_bin = settings.claude_bin,
      .default_pty_shell = settings.default_pty_shell,
      .default_working_dir = settings.default_working_dir,
      .arguments = settings.arguments.value_or(std::vector<std::string>{}),
      .trusted_dirs = settings.trusted_dirs,
      .commands = settings.commands,
      .db = s.db,
      .agent_title_patterns = settings.notifications ? settings.notifications->agent_detection
                                                     : config::default_agent_detection_patterns(),
      .base_env = session_base_env(settings, socket, s.in_session.sessions_use_tls(), s.identity->hex()),
      .terminal_output_max_bytes = settings.terminal_output_max_bytes,
      .holders_dir = pty_holder::holders_dir(ctx.data_dir)};
  s.sessions = std::make_shared<SessionManager>(issuer, Broadcast<json::Value>("session_events", 64),
                                                std::move(session_settings));
  s.sessions->use_holders = true;
  auto main_loop = co_await asio::this_coro::executor;
  session::set_program_runtime(*s.sessions, ctx.io, pool);
  session::start_terminal_recorders(main_loop, s.sessions);
  s.terminal_watches = terminal_watch::plug_terminal_watches(*s.sessions);
  plug_bash_task_output(*s.sessions, main_loop, pool);
  terminal_watch::start_program_signal_recorder(main_loop, s.sessions);
  session_supervision::start_stall_watcher(main_loop, s.sessions, pool);
  session_supervision::start_presence_scan(main_loop, s.sessions, pool);
  co_return Result<void>{};
}

}  // namespace wendro::daemon
