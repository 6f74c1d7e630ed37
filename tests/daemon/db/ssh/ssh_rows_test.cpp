// Sealed SSH secrets and the SSH row conversions.

#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

const std::vector<std::uint8_t> kKey(32, 7);

TEST(SshSecrets, RoundTripAndRefusals) {
  auto sealed = encrypt_ssh_secret(kKey, "hunter2 ✓");
  ASSERT_TRUE(sealed);
  EXPECT_NE(*sealed, *encrypt_ssh_secret(kKey, "hunter2 ✓"));  // fresh nonce each time
  EXPECT_EQ(decrypt_ssh_secret(kKey, *sealed).value(), "hunter2 ✓");

  std::vector<std::uint8_t> other(32, 8);
  struct Case {
    std::vector<std::uint8_t> key;
    std::string stored;
    const char* error;
  };
  for (const Case& c : {Case{other, *sealed, "failed to decrypt secret (wrong key?): "},
                        Case{kKey, "not base64!", "failed to base64-decode secret"},
                        Case{kKey, sealed->substr(0, sealed->size() - 1), "failed to base64-decode secret"},
                        Case{kKey, "AAAA", "stored secret is truncated"}}) {
    auto r = decrypt_ssh_secret(c.key, c.stored);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
  }
}

SshConnectionRow row(const char* auth) {
  SshConnectionRow r;
  r.id = "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01";
  r.name = "box";
  r.host = "example.org";
  r.port = 65536 + 2222;
  r.username = "me";
  r.auth_method = auth;
  r.extra_args = "not json";
  r.created_at = "2024-01-01T00:00:00Z";
  r.updated_at = "2024-01-02T00:00:00+01:00";
  return r;
}

TEST(SshRows, AuthMethodsAndConversions) {
  auto r = row("key_stored");
  r.key_enc = "sealed";
  auto v = ssh_connection_from_row(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->port, 2222);
  EXPECT_TRUE(v->extra_args.empty());
  ASSERT_TRUE(std::holds_alternative<SshAuthKeyStored>(v->auth));
  EXPECT_TRUE(std::get<SshAuthKeyStored>(v->auth).key_set);
  EXPECT_FALSE(std::get<SshAuthKeyStored>(v->auth).passphrase_set);
  EXPECT_EQ(v->updated_at, Timestamp(1704150000, 0));

  EXPECT_EQ(ssh_connection_from_row(row("saved_key")).error().to_string(),
            "saved_key connection has no valid credential_id");
  EXPECT_EQ(ssh_connection_from_row(row("kerberos")).error().to_string(), "unknown auth_method 'kerberos'");
  auto bad = row("agent");
  bad.credential_id = "x";
  EXPECT_TRUE(ssh_connection_from_row(bad));
  EXPECT_EQ(ssh_connection_record_from_row(bad).error().chain().front(), "invalid credential_id");

  SshCredentialRow cred{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01", "k", "token", {}, "2024-01-01T00:00:00Z",
                        "2024-01-01T00:00:00Z"};
  EXPECT_EQ(ssh_credential_from_row(cred).error().to_string(), "unknown credential kind 'token'");
}

TEST(SshRows, QueryByIdReadsTheRowOrReportsNone) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec("INSERT INTO ssh_connections (id, name, host, username, auth_method, created_at, updated_at)"
           " VALUES ('c', 'n', 'h', 'u', 'agent', 't', 't')");
  auto guard = lock_db((*db)->writer());
  ASSERT_TRUE(guard);
  auto found = query_ssh_connection_row(guard->conn(), "c");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, 22);
  EXPECT_EQ(found->extra_args, "[]");
  EXPECT_EQ(query_ssh_connection_row(guard->conn(), "d").error().to_string(), "Query returned no rows");
}

TEST(SshSecrets, RekeyResealsWhatTheOldKeyOpens) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  std::string old_pw = *seal_ssh_secret("old", "pw"), new_pp = *seal_ssh_secret("new", "pp"),
              lost = *seal_ssh_secret("gone", "x");
  testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec(fmt::format("INSERT INTO ssh_connections (id, name, host, username, auth_method, created_at, updated_at,"
                       " password_enc, passphrase_enc) VALUES ('c', 'n', 'h', 'u', 'password', 't', 't', '{}', '{}');"
                       "INSERT INTO ssh_credentials VALUES ('k', 'n', 'key', '{}', NULL, 't', 't');",
                       old_pw, new_pp, lost));
  auto r = rekey_ssh_secrets(**db, "old", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "1 ssh secret(s) decrypt under neither the old nor the new cluster key and were left as they were: "
            "credential k secret");
  EXPECT_EQ(*open_ssh_secret("new", raw.one("SELECT password_enc FROM ssh_connections")), "pw");
  EXPECT_EQ(raw.one("SELECT passphrase_enc FROM ssh_connections"), new_pp);  // already under the new key
  EXPECT_EQ(raw.one("SELECT secret_enc FROM ssh_credentials"), lost);
  EXPECT_TRUE(rekey_ssh_secrets(**db, "same", "same"));
}

TEST(SshCredentials, SaveKeepsAbsentSecretsAndDeleteRespectsUse) {
  testing::TempDir dir;
  auto opened = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(opened);
  Database& db = **opened;
  SshCredentialView key{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01", "beta", SshCredentialKind::Key, false,
                        Timestamp(1, 0), Timestamp(2, 0)};
  EXPECT_EQ(save_ssh_credential(db, key, kKey, std::nullopt, std::nullopt).error().to_string(),
            "a secret is required for a new credential");
  EXPECT_EQ(save_ssh_credential(db, key, kKey, std::string(), std::nullopt).error().to_string(),
            "credential secret cannot be empty");
  ASSERT_TRUE(save_ssh_credential(db, key, kKey, std::string("PRIVATE"), std::string("pp")));
  auto first = *load_ssh_credential_record(db, key.id);
  key.name = "Beta renamed";
  key.created_at = Timestamp(99, 0);
  ASSERT_TRUE(save_ssh_credential(db, key, kKey, std::nullopt, std::nullopt));
  auto second = *load_ssh_credential_record(db, key.id);
  EXPECT_EQ(second->secret_enc, first->secret_enc);
  EXPECT_EQ(second->passphrase_enc, first->passphrase_enc);
  EXPECT_EQ(second->created_at, Timestamp(1, 0));
  EXPECT_EQ(*decrypt_ssh_secret(kKey, second->secret_enc), "PRIVATE");

  key.kind = SshCredentialKind::Password;
  ASSERT_TRUE(save_ssh_credential(db, key, kKey, std::nullopt, std::string("ignored")));
  EXPECT_FALSE((*load_ssh_credential_record(db, key.id))->passphrase_enc);

  SshCredentialView alpha{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d02", "alpha", SshCredentialKind::Password, false,
                          Timestamp(1, 0), Timestamp(1, 0)};
  ASSERT_TRUE(save_ssh_credential(db, alpha, kKey, std::string("pw"), std::nullopt));
  auto listed = list_ssh_credentials(db);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front().name, "alpha");

  testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec(std::string("INSERT INTO ssh_connections (id, name, host, username, auth_method, created_at, updated_at,"
                       " credential_id) VALUES ('c1', 'n', 'h', 'u', 'saved_key', 't', 't', '") + key.id + "'), "
                       "('c2', 'n', 'h', 'u', 'saved_key', 't', 't', '" + key.id + "')");
  EXPECT_EQ(delete_ssh_credential(db, key.id).error().to_string(),
            "credential is used by 2 connection(s); reassign or delete them first");
  ASSERT_TRUE(delete_replicated_ssh_credential(db, key.id));
  EXPECT_FALSE(*load_ssh_credential_record(db, key.id));
  raw.exec("UPDATE ssh_credentials SET kind = 'token'");
  EXPECT_EQ(load_ssh_credentials(db).error().to_string(), "unknown credential kind 'token'");
}

SshConnectionView connection(SshAuthMethod auth) {
  return SshConnectionView{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d0a", "box", "h", 22, "u", std::nullopt, std::move(auth),
                           {"-v"}, Timestamp(1, 0), Timestamp(2, 0)};
}

TEST(SshConnections, SavesFollowTheMethodAndVaultMovesReuseEqualSecrets) {
  testing::TempDir dir;
  auto opened = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(opened);
  Database& db = **opened;
  testing::RawDb raw(dir.file("data.sqlite3"));
  auto c = connection(SshAuthPassword{});
  ASSERT_TRUE(save_ssh_connection(db, c, kKey, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(raw.one("SELECT IFNULL(password_enc, 'NULL') FROM ssh_connections"), "NULL");
  ASSERT_TRUE(save_ssh_connection(db, c, kKey, std::string("pw"), std::nullopt, std::nullopt));
  std::string sealed = raw.one("SELECT password_enc FROM ssh_connections");
  ASSERT_TRUE(save_ssh_connection(db, c, kKey, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(raw.one("SELECT password_enc FROM ssh_connections"), sealed);
  EXPECT_EQ(*(*load_ssh_connection_secrets(db, c.id, kKey))->password, "pw");

  auto stored = connection(SshAuthKeyStored{});
  stored.created_at = Timestamp(50, 0);
  ASSERT_TRUE(save_ssh_connection(db, stored, kKey, std::nullopt, std::string("pp"), std::string("KEY\n")));
  EXPECT_EQ(raw.one("SELECT IFNULL(password_enc, 'NULL'), created_at FROM ssh_connections"),
            "NULL|1970-01-01T00:00:01+00:00");
  auto first = move_ssh_secret_to_vault(db, c.id, kKey, "vault key", Timestamp(10, 0));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->second);
  EXPECT_EQ(raw.one("SELECT auth_method, IFNULL(key_enc, 'NULL') FROM ssh_connections"), "saved_key|NULL");
  auto secrets = load_ssh_connection_secrets(db, c.id, kKey);
  ASSERT_TRUE(secrets && *secrets);
  EXPECT_EQ((*secrets)->private_key, std::optional<std::string>("KEY\n"));
  EXPECT_EQ((*secrets)->passphrase, std::optional<std::string>("pp"));

  ASSERT_TRUE(save_ssh_connection(db, stored, kKey, std::nullopt, std::string("pp"), std::string("KEY")));
  auto second = move_ssh_secret_to_vault(db, c.id, kKey, "again", Timestamp(11, 0));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->second);
  EXPECT_EQ(second->first, first->first);
  EXPECT_EQ(raw.one("SELECT count(*) FROM ssh_credentials"), "1");

  ASSERT_TRUE(save_ssh_connection(db, connection(SshAuthAgent{}), kKey, std::string("x"), std::nullopt, std::nullopt));
  EXPECT_EQ(move_ssh_secret_to_vault(db, c.id, kKey, "n", Timestamp(1, 0)).error().to_string(),
            "only a stored key or password can move to the vault, not 'agent'");

  ASSERT_TRUE(save_ssh_connection(db, connection(SshAuthSavedPassword{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d0f"}), kKey,
                                  std::string("ignored"), std::nullopt, std::nullopt));
  EXPECT_EQ(list_ssh_connections(db)->size(), 1u);
  EXPECT_EQ(load_ssh_connection_secrets(db, c.id, kKey).error().to_string(),
            "referenced credential 0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d0f no longer exists");
  raw.exec("UPDATE ssh_connections SET auth_method = 'saved_key', credential_id = NULL");
  EXPECT_FALSE(list_ssh_connections(db));
  EXPECT_TRUE(load_ssh_connections(db));
  ASSERT_TRUE(delete_ssh_connection(db, c.id));
  ASSERT_TRUE(delete_ssh_connection(db, c.id));
}

}  // namespace
}  // namespace wendro::db
