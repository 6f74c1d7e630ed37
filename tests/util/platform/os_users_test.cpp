/*
 * Checks how an OS account is chosen: the user to clone as, the home folder an agent gets and the
 * home folder an import reads. The functions take an OsUsers value, which holds the known accounts
 * and the daemon's own, so the tables run against invented nodes and do not depend on the machine.
 * The table rows point at those nodes, which therefore have to be declared before them and outlive
 * them. Only the last case reads the real accounts.
 */
#include "util/platform/os_users.hpp"

#include <gtest/gtest.h>

namespace wendro::platform {
namespace {

// The uid fills both numeric fields, and the shell is the same for each account, as the cases here
// do not turn on either.
Account account(std::string name, uid_t uid, std::string home) { return Account{std::move(name), uid, uid, home, "/bin/sh"}; }

// A node with root, amy and a home-less service account; the daemon runs as `self`.
OsUsers node(std::optional<Account> self) {
  OsUsers users;
  users.accounts = {account("root", 0, "/root"), account("amy", 1000, "/home/amy"), account("svc", 999, "")};
  // The daemon's own account is held apart from the list, so nullopt gives a node that knows its
  // accounts but not which one it runs as.
  users.self = std::move(self);
  return users;
}

TEST(OsUsers, CloneUser) {
  const OsUsers daemon_as_amy = node(account("amy", 1000, "/home/amy"));
  struct Case {
    const OsUsers* users;
    std::optional<std::string> requested, fallback;
    std::string want;  // the user, or the error text
    bool ok;
  };
  const OsUsers no_self = node(std::nullopt);
  // The request wins, then the fallback, then the daemon's own account. A request of blanks counts
  // as none, so "  " with fallback svc gives svc. A name that is given but unknown is an error and
  // does not fall through: "gone" fails although amy is the daemon's account. "AMY" comes back as
  // typed, not in the account's spelling.
  const Case cases[] = {
      {&daemon_as_amy, " svc ", "amy", "svc", true},
      {&daemon_as_amy, "AMY", std::nullopt, "AMY", true},  // found without regard to case
      {&daemon_as_amy, "  ", "svc", "svc", true},
      {&daemon_as_amy, std::nullopt, std::nullopt, "amy", true},
      {&daemon_as_amy, "ghost", std::nullopt, "the OS user 'ghost' does not exist on this node", false},
      {&daemon_as_amy, std::nullopt, "gone", "the OS user 'gone' does not exist on this node", false},
      {&no_self, std::nullopt, std::nullopt, "name the OS user to clone as, or set this node's default session user", false},
  };
  for (const auto& c : cases) {
    auto got = clone_os_user(*c.users, c.requested, c.fallback);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, c.want);
    } else {
      // The streamed value is evaluated only when the assertion fails, which is just when there is
      // a value to print.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().to_string(), c.want);
    }
  }
}

TEST(OsUsers, AgentUserHome) {
  const OsUsers as_root = node(account("root", 0, "/root"));
  const OsUsers as_amy = node(account("amy", 1000, "/home/amy"));
  const OsUsers homeless = node(account("svc", 999, ""));
  struct Case {
    const OsUsers* users;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> want;
  };
  // Only a daemon running as root follows the requested name; as amy, a request for root still
  // gives /home/amy. An unknown or blank name falls back to the daemon's own home without an
  // error, and there is no result when that home is empty.
  const Case cases[] = {
      {&as_root, "amy", "/home/amy"}, {&as_root, "Amy", "/home/amy"}, {&as_root, "ROOT", "/root"},
      {&as_root, " ", "/root"},       {&as_root, "ghost", "/root"},   {&as_root, std::nullopt, "/root"},
      {&as_amy, "root", "/home/amy"}, {&as_amy, "svc", "/home/amy"},  {&homeless, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_user_home(*c.users, c.user), c.want) << c.user.value_or("-");
}

TEST(OsUsers, HomeDirForUser) {
  const OsUsers as_amy = node(account("amy", 1000, "/home/amy"));
  const OsUsers homeless = node(account("svc", 999, ""));
  auto sandboxed = [](std::string_view user) { return user == "boxed"; };
  struct Case {
    const OsUsers* users;
    std::optional<std::string> user;
    std::string want;
    bool ok;
  };
  // Here a name is followed even when the daemon is not root, and failure is an error instead of a
  // fallback. "boxed" is in no account list yet gets the sandbox message, so the sandbox question
  // comes before the lookup. An unknown user and one with an empty home share the same text.
  const Case cases[] = {
      {&as_amy, std::nullopt, "/home/amy", true},
      {&as_amy, "root", "/root", true},
      {&homeless, std::nullopt, "the daemon's account has no home folder", false},
      {&as_amy, "boxed", "boxed runs in a sandbox container, whose files the import cannot read", false},
      {&as_amy, "ghost", "no home folder for ghost", false},
      {&as_amy, "svc", "no home folder for svc", false},
  };
  for (const auto& c : cases) {
    auto got = home_dir_for_user(*c.users, c.user, sandboxed);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(got->string(), c.want);
    } else {
      ASSERT_FALSE(got) << c.user.value_or("-");
      EXPECT_EQ(got.error().to_string(), c.want);
    }
  }
}

TEST(OsUsers, CurrentListsThisProcessAccount) {
  OsUsers users = OsUsers::current();
  ASSERT_TRUE(users.self);
  // find returns a pointer that is null for an unknown name, so this shows the process's own
  // account is also in the list.
  EXPECT_NE(users.find(users.self->name), nullptr);
}

}  // namespace
}  // namespace wendro::platform
