#pragma once
// The vault of SSH credentials: keys and passwords kept once, sealed, for several connections
// to point at; listed, saved and deleted by clients, and filled from a connection's own secret.

#include <boost/asio/awaitable.hpp>

#include "daemon/ssh/ssh_handlers.hpp"

namespace wendro::daemon::ssh {

boost::asio::awaitable<ServerMessage> handle_list_ssh_credentials(const SshServices& services);
boost::asio::awaitable<ServerMessage> handle_save_ssh_credential(const SshServices& services,
                                                                const client_message::SaveSshCredential& request);
boost::asio::awaitable<ServerMessage> handle_delete_ssh_credential(const SshServices& services, const Uuid& id);
boost::asio::awaitable<ServerMessage> handle_move_ssh_secret_to_vault(const SshServices& services,
                                                                     const client_message::MoveSshSecretToVault& request);

void add_ssh_vault_handlers(server::HandlerTable& table, std::shared_ptr<const SshServices> services);

}  // namespace wendro::daemon::ssh
