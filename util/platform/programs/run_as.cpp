/*
 * Looks up OS accounts and fills in ProcessOptions so that a child runs as one of them. Look-ups
 * by name and by id share one retry loop, and the two listing calls share one locked walk of the
 * user database. workload_account picks the account for a workload, and run_as then prepares the
 * options; both refuse uid 0. run_as starts nothing and leaves this process's own ids alone.
 */
#include "util/platform/programs/run_as.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "util/platform/programs/lookup.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

template <class Lookup>
Result<Account> lookup(Lookup&& call, const std::string& what) {
  // The system's figure is only a hint and may be -1 for "no fixed limit", hence the fallback size
  // and the retry below.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int err = call(&pw, buf.data(), buf.size(), &found);
    // The buffer doubles for an entry that does not fit: 16384, 32768 and so on up to 1048576
    // bytes. At that size ERANGE is returned as an error, so the loop ends.
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0) return fail_errno(err, "looking up account {}", what);
    // Success with no entry is how the call reports an account that does not exist, as opposed to
    // a look-up that failed.
    if (!found) return failf("unknown account {}", what);
    // The fields of `pw` point into `buf`, so they are copied into the Account before the buffer
    // goes away.
    return Account{pw.pw_name, pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : "", pw.pw_shell ? pw.pw_shell : ""};
  }
}

Result<std::vector<gid_t>> groups_of(const Account& a) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int n = static_cast<int>(groups.size());
    // When the array is too small the call fails and puts the needed count in `n`: an account in
    // 40 groups fails with 32 slots, then succeeds with 40.
    if (::getgrouplist(a.name.c_str(), a.gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    // A failure that does not ask for more room would repeat for ever, so it ends here, as does a
    // count above 65536.
    if (n <= static_cast<int>(groups.size()) || n > 65536) return failf("reading the groups of {}", a.name);
    groups.resize(static_cast<size_t>(n));
  }
}

}  // namespace

Result<Account> lookup_account(std::string_view name) {
  // The C call needs a terminating NUL, which a string_view does not promise.
  std::string n(name);
  if (n.empty()) return fail("unknown account: empty name");
  return lookup([&](passwd* pw, char* b, size_t s, passwd** r) { return ::getpwnam_r(n.c_str(), pw, b, s, r); }, n);
}

Result<Account> lookup_account(uid_t uid) {
  return lookup([&](passwd* pw, char* b, size_t s, passwd** r) { return ::getpwuid_r(uid, pw, b, s, r); },
                fmt::format("uid {}", uid));
}

Result<Account> current_account() { return lookup_account(::geteuid()); }

namespace {

// Every entry of the user database in one walk (one open of its file, where a look-up by name
// opens it again each time), handed to `take` as it is read.
template <class Take>
void each_account_entry(Take&& take) {
  // The enumeration's cursor is process-wide state.
  static std::mutex cursor;
  // Held for the whole walk, because two walks at once would each miss the entries the other read.
  // `take` runs under this lock and must not start another walk.
  std::lock_guard hold(cursor);
  ::setpwent();
  std::vector<char> buf(16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int err = ::getpwent_r(&pw, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || !found) break;
    take(pw);
  }
  ::endpwent();
}

}  // namespace

std::vector<Account> list_accounts() {
  std::vector<Account> accounts;
  std::unordered_set<std::string> seen;
  each_account_entry([&](const passwd& pw) {
    // A name listed twice is looked up as its first entry.
    if (!seen.insert(pw.pw_name).second) return;
    accounts.push_back(Account{pw.pw_name, pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : "", pw.pw_shell ? pw.pw_shell : ""});
  });
  return accounts;
}

// Unlike list_accounts, this keeps a repeated name each time it is listed.
std::vector<std::string> account_names() {
  std::vector<std::string> names;
  each_account_entry([&](const passwd& pw) { names.emplace_back(pw.pw_name); });
  return names;
}

Result<Account> workload_account(std::optional<std::string_view> configured) {
  auto account = configured ? lookup_account(*configured) : current_account();
  if (!account) return account;
  // The test is on the uid, not the name, so another account name with uid 0 is refused too,
  // whether it was configured or is our own.
  if (account->uid == 0) {
    return fail("refusing to run a workload as root: configure an unprivileged account to run it as");
  }
  return account;
}

Environment account_environment(const Account& account, std::string_view lang) {
  Environment env = Environment::empty();
  env.add("HOME", account.home.string())
      .add("USER", account.name)
      .add("LOGNAME", account.name)
      .add("PATH", std::string(kSystemPath))
      .add("LANG", std::string(lang));
  // An account entry may have no shell; SHELL is then left out instead of being set to an empty
  // text.
  if (!account.shell.empty()) env.add("SHELL", account.shell.string());
  return env;
}

Result<void> run_as(ProcessOptions& options, const Account& account) {
  if (account.uid == 0) return failf("refusing to run {} as root", options.program.string());
  uid_t self = ::geteuid();
  if (self != 0) {
    if (account.uid != self) {
      return failf("cannot run {} as {}: the daemon does not run as root", options.program.string(), account.name);
    }
    // Our own account needs no switch, so credentials set earlier by the caller are cleared.
    options.credentials.reset();
  } else {
    auto groups = groups_of(account);
    if (!groups) return std::unexpected(groups.error());
    options.credentials = Credentials{account.uid, account.gid, std::move(*groups)};
    // The daemon's own environment (tokens, keys) must not reach another account, which could
    // read it from /proc: an inherited environment becomes the account's clean one.
    if (options.env.inherit) {
      // Only the inherited part is replaced: the caller's list of names to unset is carried over,
      // and its own variables follow those of the account.
      Environment env = account_environment(account);
      env.unset = options.env.unset;
      env.set.insert(env.set.end(), options.env.set.begin(), options.env.set.end());
      options.env = std::move(env);
    }
  }
  if (!options.working_dir) {
    std::error_code ec;
    // A home that is missing or cannot be looked at counts as no folder, and the child starts in
    // "/".
    options.working_dir = !account.home.empty() && fs::is_directory(account.home, ec) ? account.home : fs::path("/");
  }
  return {};
}

}  // namespace wendro::platform
