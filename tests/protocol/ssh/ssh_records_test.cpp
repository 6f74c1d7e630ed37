#include <gtest/gtest.h>

#include "protocol/ssh/ssh_auth_method.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;
using recordtest::ids;


TEST(SshAuthMethods, TaggedByMethod) {
  expect_forms<SshAuthMethod>({
      {R"({"method":"agent"})"},
      {R"({"method":"agent","key_path":"x"})", R"({"method":"agent"})"},
      {R"(["agent","x"])", "refused: invalid length 1, expected 0 elements in sequence"},
      {R"({"method":"key_file","key_path":"/k"})", R"({"method":"key_file","key_path":"/k","passphrase_set":false})"},
      {R"({"method":"key_file"})", "refused: missing field `key_path`"},
      {R"(["key_file"])", "refused: invalid length 0, expected struct variant SshAuthMethod::KeyFile with 2 elements"},
      {R"(["key_stored",true])", R"({"method":"key_stored","key_set":true,"passphrase_set":false})"},
      {R"(["key_stored",true,false,1])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"method":"password","password_set":null})", "refused: invalid type: null, expected a boolean"},
      {R"({"method":"password","password":"hunter2"})", R"({"method":"password","password_set":false})"},
      {ids(R"({"method":5,"credential_id":"$1"})"), ids(R"({"method":"saved_password","credential_id":"$1"})")},
      {R"({"method":"saved_key"})", "refused: missing field `credential_id`"},
      {R"({"kind":"password"})", "refused: missing field `method`"},
      {R"({"method":6})", "refused: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"method":"publickey"})",
       "refused: unknown variant `publickey`, expected one of `agent`, `key_file`, `key_stored`, `password`, "
       "`saved_key`, `saved_password`"},
      {R"("agent")", "refused: invalid type: string \"agent\", expected internally tagged enum SshAuthMethod"},
  });
}

TEST(SshConnections, ClientFormAndStoredForm) {
  const std::string client = ids(R"({"id":"$1","node_id":null,"name":"n","host":"h","port":22,"username":"u",)"
                                      R"("auth":{"method":"agent"},"extra_args":[],)"
                                      R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})");
  expect_forms<SshConnection>({
      {ids(R"({"id":"$1","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
       client},
      {ids(R"({"id":"$1","node_id":"$1","name":"n","host":"h","port":65535,"username":"u","remote_dir":"/r",)"
                R"("auth":{"method":"password","password_set":true},"extra_args":["-A"],)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")},
      {ids(R"({"id":"$1","name":"n","host":"h","port":65536})"), "refused: invalid value: integer `65536`, expected u16"},
      {ids(R"({"id":"$1","name":"n","host":"h","port":22.0})"),
       "refused: invalid type: floating point `22.0`, expected u16"},
      {ids(R"({"id":"$1","name":"n","host":"h","username":"u","auth_method":"agent",)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
       "refused: missing field `auth`"},
      {ids(R"({"id":"$1","name":"n","host":"h","username":"u","auth":{"method":"agent"},"extra_args":null})"),
       "refused: invalid type: null, expected a sequence"},
      {ids(R"(["$1",null,"n","h"])"), "refused: invalid length 5, expected struct SshConnection with 11 elements"},
      {ids(R"(["$1",null,"n","h",22,"u",null,{"method":"agent"},[],"2024-01-02T03:04:05Z",)"
                R"("2024-01-02T03:04:05Z",1])"),
       "refused: invalid length 12, expected 11 elements in sequence"},
  });
  expect_forms<SshConnectionRecord>({
      {ids(R"({"id":"$1","name":"n","host":"h","port":22,"username":"u","remote_dir":null,"auth_method":"password",)"
                R"("key_path":null,"password_enc":"c2VhbGVk","passphrase_enc":null,"key_enc":null,"credential_id":null,)"
                R"("extra_args":[],"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")},
      {ids(R"({"id":"$1","name":"n","host":"h","port":22,"username":"u","auth_method":"telepathy",)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
       ids(R"({"id":"$1","name":"n","host":"h","port":22,"username":"u","remote_dir":null,)"
                R"("auth_method":"telepathy","key_path":null,"password_enc":null,"passphrase_enc":null,"key_enc":null,)"
                R"("credential_id":null,"extra_args":[],"created_at":"2024-01-02T03:04:05Z",)"
                R"("updated_at":"2024-01-02T03:04:05Z"})")},
      {ids(R"({"id":"$1","name":"n","host":"h","username":"u","auth_method":"agent",)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
       "refused: missing field `port`"},
  });
  expect_forms<SshFailureReason>({{R"("host_key_changed")"}, {R"("timeout")", "refused: unknown variant `timeout`..."}});
}

TEST(SshCredentials, ClientFormAndStoredForm) {
  expect_forms<SshCredential>({
      {ids(R"({"id":"$1","name":"n","kind":{"password":null},"created_at":"2024-01-02T03:04:05Z",)"
                R"("updated_at":"2024-01-02T03:04:05Z"})"),
       ids(R"({"id":"$1","node_id":null,"name":"n","kind":"password","passphrase_set":false,)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")},
      {ids(R"({"id":"$1","name":"n","kind":"key","passphrase_set":null})"),
       "refused: invalid type: null, expected a boolean"},
      {ids(R"({"id":"$1","name":"n","kind":"Key"})"), "refused: unknown variant `Key`, expected `key` or `password`"},
      {ids(R"(["$1",null,"n","key",false,"2024-01-02T03:04:05Z"])"),
       "refused: invalid length 6, expected struct SshCredential with 7 elements"},
      {ids(R"(["$1"])"), "refused: invalid length 2, expected struct SshCredential with 7 elements"},
  });
  expect_forms<SshCredentialRecord>({
      {ids(R"({"id":"$1","name":"n","kind":"key","secret_enc":"a2V5","passphrase_enc":"cHA=",)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")},
      {ids(R"({"id":"$1","name":"n","kind":"key","created_at":"2024-01-02T03:04:05Z",)"
                R"("updated_at":"2024-01-02T03:04:05Z"})"),
       "refused: missing field `secret_enc`"},
  });
}

TEST(SshSecrets, StoredFormsNeverShowTheirCipherTexts) {
  recordtest::expect_secrets_hidden<SshConnectionRecord>(
      ids(R"({"id":"$1","name":"n","host":"h","port":22,"username":"u","auth_method":"key_stored",)"
               R"("password_enc":"PWCIPHER","passphrase_enc":"PPCIPHER","key_enc":"KEYCIPHER",)"
               R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
      {"PWCIPHER", "PPCIPHER", "KEYCIPHER"});
  recordtest::expect_secrets_hidden<SshCredentialRecord>(
      ids(R"({"id":"$1","name":"n","kind":"key","secret_enc":"SECRETCIPHER","passphrase_enc":"PPCIPHER",)"
               R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})"),
      {"SECRETCIPHER", "PPCIPHER"});
  // The client form carries no secret: its debug form is all plain.
  auto c = rec::read<SshCredential>(*json::parse(ids(
      R"({"id":"$1","name":"n","kind":"key","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")));
  ASSERT_TRUE(c);
  EXPECT_EQ(rec::debug(*c), ids("SshCredential { id: $1, node_id: None, name: \"n\", kind: Key, "
                                     "passphrase_set: false, created_at: 2024-01-02T03:04:05Z, "
                                     "updated_at: 2024-01-02T03:04:05Z }"));
}

}  // namespace
}  // namespace wendro
