// The vault requests and the connection requests' record keeping on a real store: credentials
// listed, saved and deleted, a connection's own secret moved into the vault (an equal one
// reused), the answering node's id on every record, and the change history of edits and
// deletions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/ssh/ssh_vault_handlers.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::ssh {
namespace {
namespace cm = client_message;
namespace sm = server_message;

constexpr const char* kNode = "6a1f0c2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

class SshVault : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    services_.db = *opened;
    services_.blocking = &pool_;
    services_.node_id = kNode;
    services_.data_dir = dir_.path() / "data";
    services_.secret_key = [] { return std::string("cluster-ssh-secret-key-for-tests"); };
    services_.record_change = [this](const SshConnectionRecord& before, const SshConnectionRecord* after) {
      changes_.push_back({before, after ? std::optional(*after) : std::nullopt});
    };
  }

  template <class F>
  ServerMessage run(F f) {
    boost::asio::io_context io;
    std::optional<ServerMessage> out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await f()); }, boost::asio::detached);
    io.run();
    return std::move(*out);
  }

  std::string error_of(const ServerMessage& reply) {
    const auto* e = reply.get<sm::SshError>();
    return e ? e->message : "(no error)";
  }

  SshConnection password_connection(std::string name) {
    SshConnection c;
    c.id = Uuid::v4();
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.username = "user";
    c.auth.v = SshAuthMethod::Password{.password_set = true};
    c.created_at = c.updated_at = Timestamp::now();
    return c;
  }

  ServerMessage save_connection(const SshConnection& c, std::optional<std::string> password) {
    cm::SaveSshConnection request{.connection = c, .password = std::move(password)};
    return run([&] { return handle_save_ssh_connection(services_, request); });
  }

  ServerMessage save_credential(SshCredential credential, std::optional<std::string> secret) {
    cm::SaveSshCredential request{.credential = std::move(credential), .secret = std::move(secret)};
    return run([&] { return handle_save_ssh_credential(services_, request); });
  }

  SshCredential credential(std::string name, SshCredentialKind kind) {
    return SshCredential{.id = Uuid::v4(), .node_id = std::nullopt, .name = std::move(name), .kind = kind,
                         .passphrase_set = false, .created_at = Timestamp::now(), .updated_at = Timestamp::now()};
  }

  db::testing::TempDir dir_;
  boost::asio::thread_pool pool_{2};
  SshServices services_;
  struct Change {
    SshConnectionRecord before;
    std::optional<SshConnectionRecord> after;
  };
  std::vector<Change> changes_;
};

TEST_F(SshVault, CredentialsAreListedSavedAndDeleted) {
  auto first = save_credential(credential("zeta key", SshCredentialKind::Key), "-----BEGIN KEY-----");
  const auto* saved = first.get<sm::SshCredentialSaved>();
  ASSERT_TRUE(saved) << error_of(first);
  EXPECT_EQ(saved->node_id, kNode);
  EXPECT_EQ(saved->credential.node_id, Uuid::parse(kNode).value());
  ASSERT_TRUE(save_credential(credential("Alpha password", SshCredentialKind::Password), "pw").get<sm::SshCredentialSaved>());

  auto listed = run([&] { return handle_list_ssh_credentials(services_); });
  const auto* list = listed.get<sm::SshCredentials>();
  ASSERT_TRUE(list) << error_of(listed);
  ASSERT_EQ(list->credentials.size(), 2u);
  EXPECT_EQ(list->credentials[0].name, "Alpha password");  // by name, whatever its case
  EXPECT_EQ(list->credentials[1].kind, SshCredentialKind::Key);
  EXPECT_EQ(list->credentials[1].node_id, Uuid::parse(kNode).value());

  auto gone = run([&] { return handle_delete_ssh_credential(services_, saved->credential.id); });
  EXPECT_TRUE(gone.get<sm::SshCredentialDeleted>()) << error_of(gone);
}

TEST_F(SshVault, RefusalsAreAnsweredAsErrors) {
  EXPECT_EQ(error_of(save_credential(credential("  ", SshCredentialKind::Key), "k")), "a credential name is required");
  EXPECT_EQ(error_of(save_credential(credential("new", SshCredentialKind::Key), std::nullopt)).rfind("failed to save credential: ", 0), 0u);
  cm::MoveSshSecretToVault blank_name{.id = Uuid::v4(), .name = " "};
  EXPECT_EQ(error_of(run([&] { return handle_move_ssh_secret_to_vault(services_, blank_name); })),
            "a credential name is required");
  cm::MoveSshSecretToVault unknown{.id = Uuid::v4(), .name = "vaulted"};
  EXPECT_EQ(error_of(run([&] { return handle_move_ssh_secret_to_vault(services_, unknown); })),
            "failed to move to vault: connection not found");

  // A credential in use is kept.
  auto key = credential("shared", SshCredentialKind::Password);
  ASSERT_TRUE(save_credential(key, "pw").get<sm::SshCredentialSaved>());
  SshConnection c = password_connection("uses it");
  c.auth.v = SshAuthMethod::SavedPassword{.credential_id = key.id};
  ASSERT_TRUE(save_connection(c, std::nullopt).get<sm::SshConnectionSaved>());
  EXPECT_EQ(error_of(run([&] { return handle_delete_ssh_credential(services_, key.id); })),
            "failed to delete credential: credential is used by 1 connection(s); reassign or delete them first");

  SshServices none;
  EXPECT_EQ(error_of(run([&] { return handle_list_ssh_credentials(none); })), "no database on this node");
}

TEST_F(SshVault, AConnectionsPasswordMovesIntoTheVaultAndAnEqualOneIsReused) {
  SshConnection first = password_connection("first"), second = password_connection("second");
  ASSERT_TRUE(save_connection(first, "same secret").get<sm::SshConnectionSaved>());
  ASSERT_TRUE(save_connection(second, "same secret").get<sm::SshConnectionSaved>());

  cm::MoveSshSecretToVault move_first{.id = first.id, .name = "  team password  "};
  auto moved = run([&] { return handle_move_ssh_secret_to_vault(services_, move_first); });
  const auto* m = moved.get<sm::SshSecretMovedToVault>();
  ASSERT_TRUE(m) << error_of(moved);
  EXPECT_FALSE(m->reused);
  EXPECT_EQ(m->credential.name, "team password");
  EXPECT_EQ(m->credential.kind, SshCredentialKind::Password);
  EXPECT_EQ(m->connection.node_id, Uuid::parse(kNode).value());
  const auto* points = std::get_if<SshAuthMethod::SavedPassword>(&m->connection.auth.v);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->credential_id, m->credential.id);

  cm::MoveSshSecretToVault move_second{.id = second.id, .name = "another name"};
  auto again = run([&] { return handle_move_ssh_secret_to_vault(services_, move_second); });
  const auto* r = again.get<sm::SshSecretMovedToVault>();
  ASSERT_TRUE(r) << error_of(again);
  EXPECT_TRUE(r->reused);
  EXPECT_EQ(r->credential.id, m->credential.id);
}

TEST_F(SshVault, EditsAndDeletionsOfConnectionsAreRecordedAndRecordsCarryTheNode) {
  SshConnection c = password_connection("server");
  auto first = save_connection(c, "pw");
  const auto* saved = first.get<sm::SshConnectionSaved>();
  ASSERT_TRUE(saved) << error_of(first);
  EXPECT_EQ(saved->connection.node_id, Uuid::parse(kNode).value());
  EXPECT_TRUE(changes_.empty());  // a first save is no change

  c.name = "renamed server";
  ASSERT_TRUE(save_connection(c, std::nullopt).get<sm::SshConnectionSaved>());
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].before.name, "server");
  ASSERT_TRUE(changes_[0].after);
  EXPECT_EQ(changes_[0].after->name, "renamed server");
  EXPECT_TRUE(changes_[0].before.password_enc);  // the sealed secret stays in the record

  auto listed = run([&] { return handle_list_ssh_connections(services_); });
  const auto* list = listed.get<sm::SshConnections>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->connections.size(), 1u);
  EXPECT_EQ(list->connections[0].node_id, Uuid::parse(kNode).value());

  ASSERT_TRUE(run([&] { return handle_delete_ssh_connection(services_, c.id); }).get<sm::SshConnectionDeleted>());
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[1].before.name, "renamed server");
  EXPECT_FALSE(changes_[1].after);

  // Outside a cluster the records carry no node.
  services_.node_id = "standalone";
  auto alone = save_credential(credential("k", SshCredentialKind::Key), "key");
  ASSERT_TRUE(alone.get<sm::SshCredentialSaved>());
  EXPECT_FALSE(alone.get<sm::SshCredentialSaved>()->credential.node_id);
}

}  // namespace
}  // namespace wendro::daemon::ssh
