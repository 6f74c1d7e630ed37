// A session credential reaches a vault only when it is enabled and the credential's account
// could itself read (or, to change it, write) the vault's folder.

#include "daemon/notes/vault/account_access.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;

// Exercises vault_account_refusal on a real temporary folder whose permission bits change between
// calls. The fixture makes the folder and an enabled vault entry pointing to it; each check passes
// a credential for an account name and a message kind, and gets nullopt when access is granted or
// a text when it is refused. What can be checked depends on who runs the tests, so one part is
// skipped for root and another needs an account called nobody.
std::string own_account() {
  const passwd* me = ::getpwuid(::geteuid());
  return me ? me->pw_name : "";
}

daemon::SessionCredentialIdentity credential(std::string account) {
  daemon::SessionCredentialIdentity c;
  c.os_user = std::move(account);
  return c;
}

class VaultAccountAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; a folder left over
    // under the same id is cleared first.
    dir_ = fs::temp_directory_path() / ("vault-access-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vault");
    vault_.id = "notes";
    vault_.enabled = true;
    vault_.local_dir = (dir_ / "vault").string();
  }
  // The mode is reset before the removal so that cleanup does not depend on the mode a test ended
  // with.
  void TearDown() override {
    ::chmod((dir_ / "vault").c_str(), 0700);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  config::VaultSection vault_;
};

TEST_F(VaultAccountAccess, TheFolderModesDecide) {
  const std::string me = own_account();
  ASSERT_FALSE(me.empty());
  ::chmod((dir_ / "vault").c_str(), 0700);
  EXPECT_EQ(vault_account_refusal(vault_, credential(me), ClientMessageKind::ReadNote), std::nullopt);
  EXPECT_EQ(vault_account_refusal(vault_, credential(me), ClientMessageKind::WriteNote), std::nullopt);
  // Root is not held back by permission bits, so mode 0500 would not make a change fail for it.
  if (::geteuid() != 0) {
    // Read-only for its owner: reads pass, changes are refused.
    ::chmod((dir_ / "vault").c_str(), 0500);
    EXPECT_EQ(vault_account_refusal(vault_, credential(me), ClientMessageKind::ListNotes), std::nullopt);
    EXPECT_NE(vault_account_refusal(vault_, credential(me), ClientMessageKind::DeleteNote), std::nullopt);
    ::chmod((dir_ / "vault").c_str(), 0700);
  }
  // Another account cannot enter a folder only its owner may.
  if (::getpwnam("nobody") && me != "nobody") {
    auto refusal = vault_account_refusal(vault_, credential("nobody"), ClientMessageKind::ReadNote);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "account nobody cannot read the folder of vault notes itself");
    ::chmod((dir_ / "vault").c_str(), 0755);
    EXPECT_EQ(vault_account_refusal(vault_, credential("nobody"), ClientMessageKind::ReadNote), std::nullopt);
    // Mode 0755 gives others read and enter but no write, so the same account now reads and is
    // still refused a change.
    EXPECT_NE(vault_account_refusal(vault_, credential("nobody"), ClientMessageKind::WriteNote), std::nullopt);
  }
}

TEST_F(VaultAccountAccess, AVaultNotEnabledOrAnUnknownAccountIsNotServed) {
  vault_.enabled = false;
  // The account is the one that owns the folder, so only the enabled flag can cause this refusal.
  EXPECT_EQ(vault_account_refusal(vault_, credential(own_account()), ClientMessageKind::ReadNote),
            "vault notes is not enabled");
  vault_.enabled = true;
  EXPECT_EQ(vault_account_refusal(vault_, credential("no-such-account-here"), ClientMessageKind::ReadNote),
            "account no-such-account-here is not known on this node");
  EXPECT_TRUE(is_vault_change(ClientMessageKind::RenameNote));
  EXPECT_FALSE(is_vault_change(ClientMessageKind::SearchNotes));
}

}  // namespace
}  // namespace wendro::notes
