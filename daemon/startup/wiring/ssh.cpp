/*
 * Fills one service record for the SSH handlers with plain values and callbacks, each callback
 * holding the piece of server state it needs. A launch creates an ordinary session that runs ssh,
 * then tags it and marks its kind in memory and in the store; once the session exists, a failed
 * tag or store write is only logged. On a cluster node, four more callbacks pass saved and deleted
 * connections and credentials to replication, sharing one record whose loaders read the rows back
 * from the store.
 */
#include "daemon/startup/wiring/ssh.hpp"

#include "daemon/cluster_bridge/replication/ssh_replication.hpp"
#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_record_forms.hpp"

#include <pwd.h>
#include <unistd.h>

#include "daemon/change_history/record_change.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "util/log/log.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon {

namespace {

const log::Log kLog("wendro_daemon::server::ssh_handlers");

// Looks up the effective user's entry in the password database, so the HOME variable plays no
// part. A missing entry, or one with a null or empty directory, gives "/", so the result is never
// empty.
std::filesystem::path own_home() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::shared_ptr<const ssh::SshServices> build_ssh_services(const std::shared_ptr<ServerState>& state,
                                                           const std::optional<Uuid>& node_id) {
  auto s = std::make_shared<ssh::SshServices>();
  s->db = state->db;
  s->blocking = state->blocking;
  if (node_id) s->node_id = node_id->to_string();
  if (auto dir = data_dir()) s->data_dir = *dir;
  s->home_dir = own_home();
  // Takes a fresh snapshot at each call, so a key changed in the shared configuration is seen
  // without rebuilding the services. No configuration, no snapshot or no key all give an empty
  // string.
  s->secret_key = [config = state->shared_config] {
    auto snap = config ? config->snapshot() : nullptr;
    return snap && snap->ssh_secret_key ? *snap->ssh_secret_key : std::string();
  };
  s->default_session_user = [user = state->default_session_user] { return user; };
  // A null `after` means the connection was deleted: the note then takes its name from `before`.
  // With `after` present, a rename from "a" to "b" is noted as an update of "b".
  s->record_change = [db = state->db](const SshConnectionRecord& before, const SshConnectionRecord* after) {
    const change_history::ChangeNote note{.kind = ChangeKind::SshConnection,
                                          .action = after ? ChangeAction::Updated : ChangeAction::Deleted,
                                          .target_id = before.id.to_string(),
                                          .target_name = after ? after->name : before.name,
                                          .actor = "user",
                                          .summary = after ? "edited" : "deleted"};
    change_history::record_change_history(db.get(), note, &before, after);
  };
  // Held weakly, so the launch callback does not itself keep the session manager alive. Each
  // launch locks it once and keeps that strong handle until it ends, across the wait for the new
  // session.
  std::weak_ptr<SessionManager> sessions = state->sessions;
  boost::asio::thread_pool* blocking = state->blocking;
  s->launch = [sessions, blocking](ssh::SshLaunch launch) -> boost::asio::awaitable<Result<Uuid>> {
    auto manager = sessions.lock();
    if (!manager || !blocking) co_return fail("the node is stopping");
    session::CreateSessionRequest request;
    request.name = launch.name;
    request.working_dir = launch.working_dir;
    request.command = std::string("ssh");
    // Copied rather than moved, because the same arguments are needed again for the session's kind
    // once the session has been created.
    request.arguments = launch.args;
    request.run_as_user = launch.run_as_user;
    request.owner = launch.owner;
    auto created = co_await session::create_plain_session(*manager, std::move(request), *blocking);
    if (!created) co_return std::unexpected(std::move(created.error()));
    // The tag names the connection the terminal was opened through; a failure only warns.
    if (auto tagged = manager->apply_session_tags(created->id, {launch.tag}); !tagged)
      kLog.warn("failed to tag ssh session with its connection",
                {log::kv("session_id", created->id.to_string()), log::kv("error", tagged.error().to_string())});
    // The session is an ssh terminal whatever the command registry calls "ssh": a restart runs
    // the same login again.
    const TerminalKind kind{TerminalKind::Shell{.command = "ssh", .args = std::move(launch.args)}};
    // The kind goes to the running session and, as JSON, to its stored row, and neither step
    // depends on the other. A session already gone from the manager is skipped, and the launch
    // still returns its id.
    if (auto live = manager->find_session(created->id)) live->with_state([&](session::SessionState& st) { st.info.kind = kind; });
    if (const auto& db = manager->db())
      if (auto stored = db::set_session_kind(*db, created->id.to_string(), rec::to_json(kind)); !stored)
        kLog.warn("failed to persist ssh session kind",
                  {log::kv("session_id", created->id.to_string()), log::kv("error", stored.error().to_string())});
    co_return created->id;
  };
  // Without a cluster node the four hooks below are left as the record was made. With one, each
  // hook holds the replication record by shared pointer, so it outlives this function.
  if (auto node = state->cluster_node) {
    // In a cluster every node stores the connections and credentials a client changes here.
    auto replication = std::make_shared<cluster_bridge::SshReplication>();
    replication->node = node;
    replication->blocking = state->blocking;
    if (auto broadcasts = state->broadcasts) replication->ssh_changed = [broadcasts] { broadcasts->ssh_changed.send(true); };
    if (auto db = state->db)
      replication->load_connection = [db](const Uuid& id) -> Result<std::optional<SshConnectionRecord>> {
        // Three outcomes stay apart: a failed read is an error, a missing row is a success holding
        // an empty optional, and a found row is converted to its wire form.
        auto row = db::load_ssh_connection_record(*db, id.to_string());
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::optional<SshConnectionRecord>{};
        return db::wire_ssh_connection(**row);
      };
    if (auto db = state->db)
      replication->load_credential = [db](const Uuid& id) -> Result<std::optional<SshCredentialRecord>> {
        auto row = db::load_ssh_credential_record(*db, id.to_string());
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::optional<SshCredentialRecord>{};
        return db::wire_ssh_credential(**row);
      };
    s->connection_saved = [replication](Uuid id) { return cluster_bridge::replicate_ssh_connection(*replication, id); };
    s->connection_deleted = [replication](Uuid id) {
      return cluster_bridge::replicate_ssh_connection_removed(*replication, id);
    };
    s->credential_saved = [replication](Uuid id) { return cluster_bridge::replicate_ssh_credential(*replication, id); };
    s->credential_deleted = [replication](Uuid id) {
      return cluster_bridge::replicate_ssh_credential_removed(*replication, id);
    };
  }
  return s;
}

}  // namespace wendro::daemon
