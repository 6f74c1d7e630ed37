#include "daemon/ssh/ssh_vault_handlers.hpp"

#include <algorithm>

#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/ssh/ssh_records.hpp"
#include "util/crypto/secure.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::ssh {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

ServerMessage ssh_error(const SshServices& s, std::string message) {
  return ServerMessage::make(sm::SshError{.node_id = s.node_id, .message = std::move(message)});
}

std::span<const std::uint8_t> key_bytes(const std::string& key) {
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

std::string first_message(const Error& error) { return error.chain().front(); }

}  // namespace

asio::awaitable<ServerMessage> handle_list_ssh_credentials(const SshServices& s) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::list_ssh_credentials(*s.db); });
  if (!rows) co_return ssh_error(s, "failed to list credentials: " + first_message(rows.error()));
  sm::SshCredentials list{.node_id = s.node_id};
  for (const auto& row : *rows) list.credentials.push_back(credential_from_view(row, s.node_id));
  co_return ServerMessage::make(std::move(list));
}

asio::awaitable<ServerMessage> handle_save_ssh_credential(const SshServices& s, const cm::SaveSshCredential& request) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  if (text::trim_unicode_space(request.credential.name).empty()) co_return ssh_error(s, "a credential name is required");
  std::string key = s.secret_key ? s.secret_key() : std::string();
  const auto view = view_from_credential(request.credential);
  auto saved = co_await run_blocking(*s.blocking, [&] {
    return db::save_ssh_credential(*s.db, view, key_bytes(key), request.secret, request.passphrase);
  });
  crypto::secure_zero(key);
  if (!saved) co_return ssh_error(s, "failed to save credential: " + first_message(saved.error()));
  if (s.credential_saved) co_await s.credential_saved(request.credential.id);
  SshCredential answered = request.credential;
  answered.node_id = record_node_id(s.node_id);
  co_return ServerMessage::make(sm::SshCredentialSaved{.node_id = s.node_id, .credential = std::move(answered)});
}

asio::awaitable<ServerMessage> handle_delete_ssh_credential(const SshServices& s, const Uuid& id) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  const std::string text_id = id.to_string();
  auto deleted = co_await run_blocking(*s.blocking, [&] { return db::delete_ssh_credential(*s.db, text_id); });
  if (!deleted) co_return ssh_error(s, "failed to delete credential: " + first_message(deleted.error()));
  if (s.credential_deleted) co_await s.credential_deleted(id);
  co_return ServerMessage::make(sm::SshCredentialDeleted{.node_id = s.node_id, .id = id});
}

asio::awaitable<ServerMessage> handle_move_ssh_secret_to_vault(const SshServices& s,
                                                              const cm::MoveSshSecretToVault& request) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  const std::string name(text::trim_unicode_space(request.name));
  if (name.empty()) co_return ssh_error(s, "a credential name is required");
  std::string key = s.secret_key ? s.secret_key() : std::string();
  const std::string connection_id = request.id.to_string();
  auto moved = co_await run_blocking(*s.blocking, [&] {
    return db::move_ssh_secret_to_vault(*s.db, connection_id, key_bytes(key), name, Timestamp::now());
  });
  crypto::secure_zero(key);
  if (!moved) co_return ssh_error(s, "failed to move to vault: " + first_message(moved.error()));
  const auto& [credential_id, reused] = *moved;

  // What the client shows is read back: the connection now points at the credential.
  auto connections = co_await run_blocking(*s.blocking, [&] { return db::list_ssh_connections(*s.db); });
  auto credentials = co_await run_blocking(*s.blocking, [&] { return db::list_ssh_credentials(*s.db); });
  if (!connections) co_return ssh_error(s, "moved, but reload failed: " + first_message(connections.error()));
  if (!credentials) co_return ssh_error(s, "moved, but reload failed: " + first_message(credentials.error()));
  auto c = std::find_if(connections->begin(), connections->end(), [&](const auto& v) { return v.id == connection_id; });
  auto k = std::find_if(credentials->begin(), credentials->end(), [&](const auto& v) { return v.id == credential_id; });
  if (c == connections->end() || k == credentials->end())
    co_return ssh_error(s, "moved, but the connection or credential is gone");
  // The connection now points at the vault: the cluster's copies follow, the credential first.
  if (s.credential_saved)
    if (auto credential = Uuid::parse(credential_id)) co_await s.credential_saved(*credential);
  if (s.connection_saved) co_await s.connection_saved(request.id);
  co_return ServerMessage::make(sm::SshSecretMovedToVault{.node_id = s.node_id,
                                                          .connection = connection_from_view(*c, s.node_id),
                                                          .credential = credential_from_view(*k, s.node_id),
                                                          .reused = reused});
}

void add_ssh_vault_handlers(server::HandlerTable& table, std::shared_ptr<const SshServices> services) {
  using Reply = asio::awaitable<ServerMessage>;
  table.on<cm::ListSshCredentials>([services](server::RequestContext, const cm::ListSshCredentials&) -> Reply {
    auto reply = co_await handle_list_ssh_credentials(*services);
    co_return reply;
  });
  table.on<cm::SaveSshCredential>([services](server::RequestContext, const cm::SaveSshCredential& r) -> Reply {
    auto reply = co_await handle_save_ssh_credential(*services, r);
    co_return reply;
  });
  table.on<cm::DeleteSshCredential>([services](server::RequestContext, const cm::DeleteSshCredential& r) -> Reply {
    auto reply = co_await handle_delete_ssh_credential(*services, r.id);
    co_return reply;
  });
  table.on<cm::MoveSshSecretToVault>([services](server::RequestContext, const cm::MoveSshSecretToVault& r) -> Reply {
    auto reply = co_await handle_move_ssh_secret_to_vault(*services, r);
    co_return reply;
  });
}

}  // namespace wendro::daemon::ssh
