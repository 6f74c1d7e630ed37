#pragma once
// The node's SSH connections as clients manage them (list, save, delete) and open them: the
// pre-launch probe, then an interactive ssh in a new terminal session; and the key install,
// which this node refuses after checking the key.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/server_message/ssh.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::daemon::ssh {

// What a terminal session for ssh is started with.
struct SshLaunch {
  std::string name;
  std::string working_dir;
  std::vector<std::string> args;  // ssh's
  std::optional<std::string> run_as_user;
  std::optional<ClientIdentity> owner;
  std::string tag;  // "ssh-connection:<id>"
};

struct SshServices {
  db::DatabaseHandle db;
  boost::asio::thread_pool* blocking = nullptr;
  std::string node_id = "standalone";
  std::filesystem::path data_dir;
  std::filesystem::path home_dir;
  // The cluster's secret key text (empty when unset) and the configured default session user.
  std::function<std::string()> secret_key;
  std::function<std::optional<std::string>()> default_session_user;
  bool runs_as_system = false;
  // Starts the terminal; the new session's id.
  std::function<boost::asio::awaitable<Result<Uuid>>(SshLaunch)> launch;
  std::string ssh_program = "ssh";
  // Writes a change-history entry for an edited (`after` set) or deleted connection; called on
  // the blocking pool, after the change was stored.
  std::function<void(const SshConnectionRecord& before, const SshConnectionRecord* after)> record_change;
  // Told after a connection or a vault credential was saved or deleted here (the cluster's
  // copies follow); empty: nobody.
  std::function<boost::asio::awaitable<void>(Uuid)> connection_saved;
  std::function<boost::asio::awaitable<void>(Uuid)> connection_deleted;
  std::function<boost::asio::awaitable<void>(Uuid)> credential_saved;
  std::function<boost::asio::awaitable<void>(Uuid)> credential_deleted;
};

boost::asio::awaitable<ServerMessage> handle_list_ssh_connections(const SshServices& services);
boost::asio::awaitable<ServerMessage> handle_save_ssh_connection(const SshServices& services,
                                                                 const client_message::SaveSshConnection& request);
boost::asio::awaitable<ServerMessage> handle_delete_ssh_connection(const SshServices& services, const Uuid& id);
boost::asio::awaitable<ServerMessage> handle_connect_ssh(const SshServices& services,
                                                         const client_message::ConnectSsh& request);
boost::asio::awaitable<ServerMessage> handle_install_ssh_key(const SshServices& services,
                                                             const client_message::InstallSshKey& request);

void add_ssh_handlers(server::HandlerTable& table, std::shared_ptr<const SshServices> services);

}  // namespace wendro::daemon::ssh
