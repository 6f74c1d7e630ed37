/*
 * Converts SSH connections and credentials between the database rows, whose ids are text, and the
 * protocol records, whose ids are parsed UUIDs. Going out can fail, because stored text may not
 * parse, and then yields nothing; coming in always succeeds. Sealed secrets and timestamps are
 * copied unchanged in both directions, so no key is involved. A field added to either record has
 * to be added to both directions, or it is lost on the way.
 */
#include "daemon/db/ssh/ssh_record_forms.hpp"

namespace wendro::db {

// An absent credential id is fine and stays absent, but one that is present and does not parse
// rejects the whole connection. Sending it without the id would make it look like a connection
// that uses no saved credential.
std::optional<::wendro::SshConnectionRecord> wire_ssh_connection(const SshConnectionRecord& row) {
  auto id = Uuid::parse(row.id);
  if (!id) return std::nullopt;
  std::optional<Uuid> credential;
  if (row.credential_id) {
    auto parsed = Uuid::parse(*row.credential_id);
    if (!parsed) return std::nullopt;
    credential = *parsed;
  }
  return ::wendro::SshConnectionRecord{.id = *id,
                             .name = row.name,
                             .host = row.host,
                             .port = row.port,
                             .username = row.username,
                             .remote_dir = row.remote_dir,
                             .auth_method = row.auth_method,
                             .key_path = row.key_path,
                             .password_enc = row.password_enc,
                             .passphrase_enc = row.passphrase_enc,
                             .key_enc = row.key_enc,
                             .credential_id = credential,
                             .extra_args = row.extra_args,
                             .created_at = row.created_at,
                             .updated_at = row.updated_at};
}

// Ids are written in the text form that to_string gives, so a row that goes out and comes back may
// have its id respelled while still naming the same UUID.
SshConnectionRecord stored_ssh_connection(const ::wendro::SshConnectionRecord& r) {
  SshConnectionRecord row;
  row.id = r.id.to_string();
  row.name = r.name;
  row.host = r.host;
  row.port = r.port;
  row.username = r.username;
  row.remote_dir = r.remote_dir;
  row.auth_method = r.auth_method;
  row.key_path = r.key_path;
  row.password_enc = r.password_enc;
  row.passphrase_enc = r.passphrase_enc;
  row.key_enc = r.key_enc;
  if (r.credential_id) row.credential_id = r.credential_id->to_string();
  row.extra_args = r.extra_args;
  row.created_at = r.created_at;
  row.updated_at = r.updated_at;
  return row;
}

std::optional<::wendro::SshCredentialRecord> wire_ssh_credential(const SshCredentialRecord& row) {
  auto id = Uuid::parse(row.id);
  if (!id) return std::nullopt;
  // The row and the protocol have separate kind enums, so the value is mapped by name and does not
  // depend on their numbering. Anything other than Key becomes Password, so a third kind would
  // need its own case here and in the reverse conversion.
  return ::wendro::SshCredentialRecord{.id = *id,
                                       .name = row.name,
                                       .kind = row.kind == SshCredentialKind::Key ? ::wendro::SshCredentialKind::Key
                                                                                  : ::wendro::SshCredentialKind::Password,
                                       .secret_enc = row.secret_enc,
                                       .passphrase_enc = row.passphrase_enc,
                                       .created_at = row.created_at,
                                       .updated_at = row.updated_at};
}

// Must mirror wire_ssh_credential; an absent passphrase stays absent and is not turned into an
// empty string.
SshCredentialRecord stored_ssh_credential(const ::wendro::SshCredentialRecord& r) {
  return SshCredentialRecord{.id = r.id.to_string(),
                             .name = r.name,
                             .kind = r.kind == ::wendro::SshCredentialKind::Key ? SshCredentialKind::Key
                                                                                : SshCredentialKind::Password,
                             .secret_enc = r.secret_enc,
                             .passphrase_enc = r.passphrase_enc,
                             .created_at = r.created_at,
                             .updated_at = r.updated_at};
}

}  // namespace wendro::db
