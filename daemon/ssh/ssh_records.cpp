#include "daemon/ssh/ssh_records.hpp"

#include <type_traits>
#include <variant>

namespace wendro::daemon::ssh {
namespace {

// The store's auth variant and the protocol's hold the same alternatives in the same order.
SshAuthMethod auth_from_row(const db::SshAuthMethod& a) {
  return std::visit(
      [](const auto& m) -> SshAuthMethod {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, db::SshAuthAgent>) return {SshAuthMethod::Agent{}};
        else if constexpr (std::is_same_v<T, db::SshAuthKeyFile>)
          return {SshAuthMethod::KeyFile{.key_path = m.key_path, .passphrase_set = m.passphrase_set}};
        else if constexpr (std::is_same_v<T, db::SshAuthKeyStored>)
          return {SshAuthMethod::KeyStored{.key_set = m.key_set, .passphrase_set = m.passphrase_set}};
        else if constexpr (std::is_same_v<T, db::SshAuthPassword>) return {SshAuthMethod::Password{.password_set = m.password_set}};
        else if constexpr (std::is_same_v<T, db::SshAuthSavedKey>)
          return {SshAuthMethod::SavedKey{.credential_id = Uuid::parse(m.credential_id).value_or(Uuid{})}};
        else return {SshAuthMethod::SavedPassword{.credential_id = Uuid::parse(m.credential_id).value_or(Uuid{})}};
      },
      a);
}

db::SshAuthMethod auth_to_row(const SshAuthMethod& a) {
  return std::visit(
      [](const auto& m) -> db::SshAuthMethod {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, SshAuthMethod::Agent>) return db::SshAuthAgent{};
        else if constexpr (std::is_same_v<T, SshAuthMethod::KeyFile>)
          return db::SshAuthKeyFile{.key_path = m.key_path, .passphrase_set = m.passphrase_set};
        else if constexpr (std::is_same_v<T, SshAuthMethod::KeyStored>)
          return db::SshAuthKeyStored{.key_set = m.key_set, .passphrase_set = m.passphrase_set};
        else if constexpr (std::is_same_v<T, SshAuthMethod::Password>) return db::SshAuthPassword{.password_set = m.password_set};
        else if constexpr (std::is_same_v<T, SshAuthMethod::SavedKey>) return db::SshAuthSavedKey{.credential_id = m.credential_id.to_string()};
        else return db::SshAuthSavedPassword{.credential_id = m.credential_id.to_string()};
      },
      a.v);
}

SshCredentialKind kind_from_row(db::SshCredentialKind kind) {
  return kind == db::SshCredentialKind::Key ? SshCredentialKind::Key : SshCredentialKind::Password;
}

db::SshCredentialKind kind_to_row(SshCredentialKind kind) {
  return kind == SshCredentialKind::Key ? db::SshCredentialKind::Key : db::SshCredentialKind::Password;
}

}  // namespace

std::optional<Uuid> record_node_id(std::string_view node_id_text) {
  auto id = Uuid::parse(node_id_text);
  if (!id) return std::nullopt;
  return *id;
}

SshConnection connection_from_view(const db::SshConnectionView& v, std::string_view node_id_text) {
  SshConnection c;
  c.id = Uuid::parse(v.id).value_or(Uuid{});
  c.node_id = record_node_id(node_id_text);
  c.name = v.name;
  c.host = v.host;
  c.port = v.port;
  c.username = v.username;
  c.remote_dir = v.remote_dir;
  c.auth = auth_from_row(v.auth);
  c.extra_args = v.extra_args;
  c.created_at = v.created_at;
  c.updated_at = v.updated_at;
  return c;
}

db::SshConnectionView view_from_connection(const SshConnection& c) {
  db::SshConnectionView v;
  v.id = c.id.to_string();
  v.name = c.name;
  v.host = c.host;
  v.port = c.port;
  v.username = c.username;
  v.remote_dir = c.remote_dir;
  v.auth = auth_to_row(c.auth);
  v.extra_args = c.extra_args;
  v.created_at = c.created_at;
  v.updated_at = c.updated_at;
  return v;
}

SshCredential credential_from_view(const db::SshCredentialView& v, std::string_view node_id_text) {
  return SshCredential{.id = Uuid::parse(v.id).value_or(Uuid{}),
                       .node_id = record_node_id(node_id_text),
                       .name = v.name,
                       .kind = kind_from_row(v.kind),
                       .passphrase_set = v.passphrase_set,
                       .created_at = v.created_at,
                       .updated_at = v.updated_at};
}

db::SshCredentialView view_from_credential(const SshCredential& c) {
  return db::SshCredentialView{.id = c.id.to_string(),
                               .name = c.name,
                               .kind = kind_to_row(c.kind),
                               .passphrase_set = c.passphrase_set,
                               .created_at = c.created_at,
                               .updated_at = c.updated_at};
}

}  // namespace wendro::daemon::ssh
