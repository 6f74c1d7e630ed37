/*
 * Answers client requests to list, save, delete, connect and install a key for SSH connections.
 * The handlers are coroutines that hand database calls, the probe and the reading of a public key
 * to a blocking worker, wait for it, and reply with the result or with an `SshError` for this
 * node. Connecting and installing share one path: `load` opens the stored secrets, then
 * `prepare_key` validates the connection and writes its key file, and only then is a key path
 * used. Optional parts of `SshServices`, such as the hooks and the launcher, are tested before
 * use.
 */
#include "daemon/ssh/ssh_handlers.hpp"

#include <system_error>

#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_record_forms.hpp"
#include "daemon/ssh/ssh_probe.hpp"
#include "daemon/ssh/ssh_records.hpp"
#include "daemon/ssh/ssh_vault_handlers.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/crypto/secure.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::ssh {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

const log::Log kLog("wendro_daemon::server::ssh_handlers");

ServerMessage ssh_error(const SshServices& s, std::string message) {
  return ServerMessage::make(sm::SshError{.node_id = s.node_id, .message = std::move(message)});
}

bool blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

// A view into the string, not a copy: `key` must stay alive and unwiped until the database call is
// done.
std::span<const std::uint8_t> key_bytes(const std::string& key) {
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// The stored connection for the change history; none when it is new or cannot be read (WARN).
std::optional<SshConnectionRecord> stored_for_history(const SshServices& s, const std::string& id) {
  // Two layers: the outer one fails when the read failed, the inner one is empty when there is no
  // such row. A failed read costs only the history entry; the save or delete goes on.
  auto stored = db::load_ssh_connection_record(*s.db, id);
  if (!stored) {
    kLog.warn("change history: ssh connection not readable",
              {log::kv("id", id), log::kv("error", stored.error().to_string())});
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  return db::wire_ssh_connection(**stored);
}

struct Loaded {
  SshConnection connection;
  std::optional<std::string> passphrase, private_key;
};

// The connection with its opened secrets, or the reply that ends the request.
asio::awaitable<std::variant<Loaded, ServerMessage>> load(const SshServices& s, const Uuid& id) {
  using Out = std::variant<Loaded, ServerMessage>;
  if (!s.db || !s.blocking) co_return Out(ssh_error(s, "no database on this node"));
  std::string key = s.secret_key ? s.secret_key() : std::string();
  const std::string text_id = id.to_string();
  auto loaded = co_await run_blocking(*s.blocking, [&] {
    return db::load_ssh_connection_secrets(*s.db, text_id, key_bytes(key));
  });
  // Wiped before the result is looked at, so the error replies below leave no copy of the key in
  // this string either.
  crypto::secure_zero(key);
  if (!loaded) co_return Out(ssh_error(s, "failed to load connection: " + loaded.error().chain().front()));
  if (!*loaded) co_return Out(ssh_error(s, "connection not found"));
  auto& secrets = **loaded;
  Loaded out{.connection = connection_from_view(secrets.connection, s.node_id), .passphrase = std::move(secrets.passphrase),
             .private_key = std::move(secrets.private_key)};
  if (secrets.password) crypto::secure_zero(*secrets.password);
  co_return Out(std::move(out));
}

// Validates and writes the stored key: its path, or the reply that ends the request.
std::variant<std::optional<std::string>, ServerMessage> prepare_key(const SshServices& s, Loaded& loaded) {
  // Checked again at use, since the row comes from the database and not from a request just
  // validated; a refused connection gets no key file.
  if (auto refusal = validate_ssh_connection(loaded.connection)) return ssh_error(s, *refusal);
  auto written = write_stored_ssh_key(s.data_dir, loaded.connection.id, loaded.connection.auth, loaded.private_key);
  // Stands ahead of the error test so that a failed write clears the key from memory as well. The
  // empty optional at the end means neither an error nor a path: there is no stored key to pass to
  // ssh.
  if (loaded.private_key) crypto::secure_zero(*loaded.private_key);
  if (auto* error = std::get_if<Error>(&written)) return ssh_error(s, error->to_string());
  if (auto* path = std::get_if<std::string>(&written)) return std::optional<std::string>(*path);
  return std::optional<std::string>();
}

}  // namespace

asio::awaitable<ServerMessage> handle_list_ssh_connections(const SshServices& s) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::list_ssh_connections(*s.db); });
  if (!rows) co_return ssh_error(s, "failed to list connections: " + rows.error().chain().front());
  sm::SshConnections list{.node_id = s.node_id};
  for (const auto& row : *rows) list.connections.push_back(connection_from_view(row, s.node_id));
  co_return ServerMessage::make(std::move(list));
}

asio::awaitable<ServerMessage> handle_save_ssh_connection(const SshServices& s, const cm::SaveSshConnection& request) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  const auto& c = request.connection;
  // The validation below would refuse an empty host or username too; this test adds the name and
  // gives one plain message for all three.
  if (blank(c.name) || blank(c.host) || blank(c.username)) co_return ssh_error(s, "name, host, and username are required");
  if (auto refusal = validate_ssh_connection(c)) co_return ssh_error(s, *refusal);
  std::string key = s.secret_key ? s.secret_key() : std::string();
  const auto view = view_from_connection(c);
  const std::string text_id = c.id.to_string();
  auto saved = co_await run_blocking(*s.blocking, [&] {
    // Taken ahead of the write, which replaces the old row. Reading, writing and recording the
    // change share one worker call.
    auto before = stored_for_history(s, text_id);
    auto done = db::save_ssh_connection(*s.db, view, key_bytes(key), request.password, request.passphrase,
                                        request.private_key);
    // A first save is no change to record.
    if (done && before && s.record_change) {
      auto after = stored_for_history(s, text_id);
      s.record_change(*before, after ? &*after : nullptr);
    }
    return done;
  });
  crypto::secure_zero(key);
  if (!saved) co_return ssh_error(s, "failed to save connection: " + saved.error().chain().front());
  // Runs only after a successful write and is waited for, so the client hears of the save once the
  // hook is done.
  if (s.connection_saved) {
    const Uuid id = c.id;
    co_await s.connection_saved(id);
  }
  SshConnection answered = c;
  answered.node_id = record_node_id(s.node_id);
  co_return ServerMessage::make(sm::SshConnectionSaved{.node_id = s.node_id, .connection = std::move(answered)});
}

asio::awaitable<ServerMessage> handle_delete_ssh_connection(const SshServices& s, const Uuid& id) {
  if (!s.db || !s.blocking) co_return ssh_error(s, "no database on this node");
  const std::string text_id = id.to_string();
  auto deleted = co_await run_blocking(*s.blocking, [&] {
    // After the delete there would be nothing left to read, so the old record is fetched first.
    // The null second argument says that no record follows it.
    auto before = stored_for_history(s, text_id);
    auto done = db::delete_ssh_connection(*s.db, text_id);
    if (done && before && s.record_change) s.record_change(*before, nullptr);
    return done;
  });
  if (!deleted) co_return ssh_error(s, "failed to delete connection: " + deleted.error().chain().front());
  // With an empty `data_dir` the path would be relative and point into the process's working
  // folder. `ec` takes the error, so a file that cannot be removed does not turn a finished delete
  // into a failure.
  if (!s.data_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove(s.data_dir / "ssh-keys" / text_id, ec);
  }
  if (s.connection_deleted) co_await s.connection_deleted(id);
  co_return ServerMessage::make(sm::SshConnectionDeleted{.node_id = s.node_id, .id = id});
}

asio::awaitable<ServerMessage> handle_connect_ssh(const SshServices& s, const cm::ConnectSsh& request) {
  auto loaded_or = co_await load(s, request.id);
  if (auto* reply = std::get_if<ServerMessage>(&loaded_or)) co_return std::move(*reply);
  auto& loaded = std::get<Loaded>(loaded_or);
  auto prepared = prepare_key(s, loaded);
  if (auto* reply = std::get_if<ServerMessage>(&prepared)) co_return std::move(*reply);
  const auto stored_key = std::get<std::optional<std::string>>(prepared);
  const SshConnection& c = loaded.connection;

  std::optional<std::string> public_key;
  auto key_path = ssh_key_path(c, stored_key);
  // Remembered before the wipe, because the worker below needs only this fact: for a connection
  // with a passphrase the public half is not read.
  const bool has_passphrase = loaded.passphrase.has_value();
  if (loaded.passphrase) crypto::secure_zero(*loaded.passphrase);
  const std::string program = s.ssh_program;
  auto outcome = co_await run_blocking(*s.blocking, [&] {
    if (key_path && !has_passphrase) public_key = read_public_key(*key_path);
    return run_ssh_probe(c, stored_key, program);
  });
  // Only a classified failure ends the request here. Without an outcome, or with one that
  // `classify_ssh_failure` gives no reason for, the handler goes on to launch the session.
  if (outcome) {
    if (auto reason = classify_ssh_failure(outcome->exited_zero, outcome->stderr_text, public_key.has_value())) {
      kLog.info("ssh pre-launch probe failed",
                {log::kv("connection", c.id.to_string()), log::kv("reason", rec::enum_name(*reason))});
      sm::SshConnectFailed failed{.node_id = s.node_id, .connection_id = c.id, .reason = *reason,
                                  .detail = last_lines(outcome->stderr_text), .public_key = public_key};
      if (public_key) failed.fingerprint = ssh_key_fingerprint(*public_key);
      co_return ServerMessage::make(std::move(failed));
    }
  }
  // Validates the connection once more on its way, which is why a refusal is handled although
  // `prepare_key` let it pass.
  auto args = ssh_session_args(c, stored_key);
  if (auto* refusal = std::get_if<std::string>(&args)) co_return ssh_error(s, *refusal);
  if (!s.launch) co_return ssh_error(s, "failed to launch ssh session: no terminal sessions on this node");
  // The working folder is on this node; the remote folder is already part of `args`. The tag
  // carries the connection id, so a session can be matched to the connection it was started for.
  SshLaunch launch{.name = c.name,
                   .working_dir = s.home_dir.string(),
                   .args = std::get<Args>(std::move(args)),
                   .run_as_user = ssh_run_as_user(s.runs_as_system, c.auth,
                                                  s.default_session_user ? s.default_session_user() : std::nullopt),
                   .owner = request.owner,
                   .tag = "ssh-connection:" + c.id.to_string()};
  auto session = co_await s.launch(std::move(launch));
  if (!session) co_return ssh_error(s, "failed to launch ssh session: " + session.error().chain().front());
  co_return ServerMessage::make(sm::SshConnected{.node_id = s.node_id, .connection_id = c.id, .session_id = *session});
}

// Replies with an error on every path, and the order of the checks decides which one the user
// reads: loading, validation or key writing, no key in use, an unreadable public half, and last
// the hint to add the key by hand.
asio::awaitable<ServerMessage> handle_install_ssh_key(const SshServices& s, const cm::InstallSshKey& request) {
  auto loaded_or = co_await load(s, request.id);
  if (auto* reply = std::get_if<ServerMessage>(&loaded_or)) co_return std::move(*reply);
  auto& loaded = std::get<Loaded>(loaded_or);
  // Nothing below uses the passphrase, so it is cleared ahead of the returns that follow.
  if (loaded.passphrase) crypto::secure_zero(*loaded.passphrase);
  auto prepared = prepare_key(s, loaded);
  if (auto* reply = std::get_if<ServerMessage>(&prepared)) co_return std::move(*reply);
  auto key_path = ssh_key_path(loaded.connection, std::get<std::optional<std::string>>(prepared));
  if (!key_path)
    co_return ssh_error(s, "this connection does not use a key Wendro knows; switch it to a stored key or key file first");
  auto public_key = co_await run_blocking(*s.blocking, [&] { return read_public_key(*key_path); });
  if (!public_key)
    co_return ssh_error(s, "could not read the public half of this key (passphrase-protected keys are not supported here)");
  // Putting the key on the server needs a login with the account's password, which this node
  // does not perform: the key stays for the user to add.
  co_return ssh_error(s, "installing a key needs a Linux or macOS node; connect through one, or add the public key to "
                         "~/.ssh/authorized_keys by hand");
}

// Each lambda holds its own share of `services`, so they live at least as long as the table's
// entries. A running handler reads that share through the lambda and the request through a
// reference, so both the entry and the request must outlive the coroutine.
void add_ssh_handlers(server::HandlerTable& table, std::shared_ptr<const SshServices> services) {
  using Reply = asio::awaitable<ServerMessage>;
  table.on<cm::ListSshConnections>(
      [services](server::RequestContext, const cm::ListSshConnections&) -> Reply {
        auto reply = co_await handle_list_ssh_connections(*services);
        co_return reply;
      });
  table.on<cm::SaveSshConnection>([services](server::RequestContext, const cm::SaveSshConnection& r) -> Reply {
    auto reply = co_await handle_save_ssh_connection(*services, r);
    co_return reply;
  });
  table.on<cm::DeleteSshConnection>([services](server::RequestContext, const cm::DeleteSshConnection& r) -> Reply {
    auto reply = co_await handle_delete_ssh_connection(*services, r.id);
    co_return reply;
  });
  table.on<cm::ConnectSsh>([services](server::RequestContext, const cm::ConnectSsh& r) -> Reply {
    auto reply = co_await handle_connect_ssh(*services, r);
    co_return reply;
  });
  table.on<cm::InstallSshKey>([services](server::RequestContext, const cm::InstallSshKey& r) -> Reply {
    auto reply = co_await handle_install_ssh_key(*services, r);
    co_return reply;
  });
  add_ssh_vault_handlers(table, services);
}

}  // namespace wendro::daemon::ssh
