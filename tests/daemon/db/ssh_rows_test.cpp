// Sealed SSH secrets and the SSH row conversions.

#include "daemon/db/ssh_rows.hpp"
#include "db_test_support.hpp"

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

}  // namespace
}  // namespace wendro::db
