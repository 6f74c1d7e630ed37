/*
 * Decides from file modes whether a session's operating system account could reach a vault's
 * folder by itself. The account name is resolved to a user id and its groups, then each folder on
 * the way down is tested for search permission and the vault folder for the rights the request
 * needs. The first test that fails gives the refusal text; no text means access is granted.
 */
#include "daemon/notes/vault/account_access.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "daemon/config/vault_paths.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;
using K = ClientMessageKind;

struct Account {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

// A lookup error and an unknown name both give nullopt, which the caller turns into a refusal.
std::optional<Account> lookup_account(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  Account account{found->pw_uid, {}};
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the array is too small the call fails and leaves the needed number in `count`, so one
  // retry with that size is enough unless the groups change in between.
  if (getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  // If both calls failed the list is empty, and the primary group from the passwd entry stands in.
  if (groups.empty()) groups.push_back(found->pw_gid);
  account.groups = std::move(groups);
  return account;
}

// The permission bits `want` (of 4 read, 2 write, 1 search) the account has on the path.
bool account_may(const Account& account, const fs::path& path, unsigned want) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (account.uid == 0) return true;
  unsigned bits;
  // One class applies, as in the kernel: with mode 0705 a member of the group gets 0 and is
  // refused, although others would get 5.
  if (st.st_uid == account.uid) bits = (st.st_mode >> 6) & 7U;
  else if (std::find(account.groups.begin(), account.groups.end(), st.st_gid) != account.groups.end())
    bits = (st.st_mode >> 3) & 7U;
  else bits = st.st_mode & 7U;
  return (bits & want) == want;
}

}  // namespace

bool is_vault_change(ClientMessageKind kind) {
  // A kind not listed is checked for reading alone, so a new message kind that changes the vault
  // has to be added here.
  switch (kind) {
    case K::WriteNote:
    case K::CreateNote:
    case K::UploadNote:
    case K::DeleteNote:
    case K::RenameNote:
    case K::CopyNote:
    case K::CreateFolder:
    case K::SetFolderColor: return true;
    default: return false;
  }
}

std::optional<std::string> vault_account_refusal(const config::VaultSection& vault,
                                                 const daemon::SessionCredentialIdentity& credential,
                                                 ClientMessageKind kind) {
  if (!vault.enabled) return fmt::format("vault {} is not enabled", vault.id);
  auto folder = config::notes_vaults_dir(vault);
  if (!folder) return fmt::format("the folder of vault {} is not known", vault.id);
  auto account = lookup_account(credential.os_user);
  if (!account) return fmt::format("account {} is not known on this node", credential.os_user);
  const std::string who = credential.os_user;
  std::error_code ec;
  const fs::path absolute = fs::absolute(*folder, ec);
  if (ec) return fmt::format("the folder of vault {} cannot be checked: {}", vault.id, ec.message());
  // Every folder above it must be searchable by the account, and the folder itself readable
  // (and writable for a change).
  for (fs::path above = absolute.parent_path(); !above.empty(); above = above.parent_path()) {
    if (!account_may(*account, above, 1))
      return fmt::format("account {} cannot reach the folder of vault {}", who, vault.id);
    // The parent of "/" is "/" again, so without this break the loop would not end.
    if (above == above.root_path()) break;
  }
  // 7 is read, write and search, 5 is read and search; creating or removing an entry needs write
  // and search together.
  const unsigned want = is_vault_change(kind) ? 7U : 5U;
  if (!account_may(*account, absolute, want))
    return fmt::format("account {} cannot {} the folder of vault {} itself", who,
                       is_vault_change(kind) ? "write" : "read", vault.id);
  return std::nullopt;
}

}  // namespace wendro::notes
