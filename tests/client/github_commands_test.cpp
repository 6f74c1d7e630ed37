// `wendro github` against a scripted daemon: the account table, finding an account by name or
// id prefix, the settings patch, the App commands' checks before anything is sent, and the
// wait that takes only the named account's answer.

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/projects/github_commands.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client {
namespace {

namespace sm = server_message;
namespace cm = client_message;
using testing::CapturedConsole;
using testing::ScriptedDaemon;

// Runs the github commands against queued answers and checks the console text, the error and the
// requests sent. matches stands in for the command line parser, Github queues the account list
// that a command needs first to find its account, and a test adds later answers before calling
// run. Those answers have to be queued in the order the command will read them. Requests stay in
// the scripted daemon, where sent picks them out by kind. Lookup, patch and status texts are also
// tested directly, with no daemon.
cli::Matches matches(std::vector<std::string> path, std::map<std::string, std::string> args) {
  cli::Matches m;
  m.path = std::move(path);
  for (auto& [k, v] : args) m.args[k] = cli::ArgValues{{v}};
  return m;
}

// The id has to be a well-formed UUID, since the parse result is dereferenced directly. Browse is
// the default because it needs no organization, as kHome shows.
GithubAccountConfig account(std::string id, std::string name, ForgeAccountPurpose purpose = ForgeAccountPurpose::Browse) {
  GithubAccountConfig a;
  a.id = *Uuid::parse(id);
  a.name = std::move(name);
  a.purpose = purpose;
  return a;
}

// The lambda allows the organization to be set while the account itself stays const. A factory
// account without one is refused by the patch test below.
const GithubAccountConfig kWork = [] {
  auto a = account("aaaaaaaa-1111-4111-8111-111111111111", "Work", ForgeAccountPurpose::Factory);
  a.org = "acme";
  return a;
}();
// The id shares its first two characters with kWork's, so "aa" fits both accounts and "aabb" only
// this one.
const GithubAccountConfig kHome = account("aabbbbbb-2222-4222-8222-222222222222", "home");

// Members are initialised in the order they are declared, and this struct depends on it: the
// daemon is created, the reference is bound to it, and only then does the connection take
// ownership.
struct Github {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  // Bound to the object, not to the pointer, so it stays valid after owned has been moved from and
  // is null.
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;
  Github() { daemon.push(sm::GithubAccounts{{kWork, kHome}}); }
  Result<void> run(const cli::Matches& m) { return testing::run(run_github_command(m, connection, console.console)); }
};

TEST(GithubAccountsCommand, TableAndEmptyList) {
  Github g;
  ASSERT_TRUE(g.run(matches({"github", "accounts"}, {})));
  // kWork sets no company repository and still shows hq, while the browse account shows dashes for
  // owner and company.
  EXPECT_EQ(g.console.out(),
            "ID                                     NAME                     PURPOSE    OWNER                    COMPANY\n"
            "aaaaaaaa-1111-4111-8111-111111111111   Work                     factory    acme                     hq\n"
            "aabbbbbb-2222-4222-8222-222222222222   home                     browse     -                        -\n");
  EXPECT_EQ(github_accounts_text({}), "No GitHub accounts. Add one in the app under Settings > GitHub.\n");
}

TEST(GithubAccountsCommand, ResolvingByNameOrIdPrefix) {
  const std::vector<GithubAccountConfig> list{kWork, kHome};
  EXPECT_EQ(resolve_github_account(list, " WORK ")->id, kWork.id);
  EXPECT_EQ(resolve_github_account(list, "AABB")->id, kHome.id);
  EXPECT_EQ(resolve_github_account(list, "aa").error().to_string(), "'aa' matches several GitHub accounts: use the id");
  // The error quotes the text as it was compared, trimmed and in lower case: " Nope" becomes
  // 'nope'.
  EXPECT_EQ(resolve_github_account(list, " Nope").error().to_string(), "no GitHub account matches 'nope' (see wendro github accounts)");
}

TEST(GithubAccountsCommand, ThePatchKeepsClearsAndRefuses) {
  GithubAccountPatch clear_org;
  // An empty text clears the organization, while an absent one would keep it. The result is
  // checked as a whole, so a factory account cannot lose it.
  clear_org.org = "";
  EXPECT_EQ(apply_github_account_patch(kWork, clear_org).error().to_string(),
            "a factory account needs org, the organization or user it works in");
  GithubAccountPatch blank;
  // Blank name and purpose count as not given, which leaves the patch with nothing to change.
  blank.name = "  ";
  blank.purpose = "";
  EXPECT_EQ(apply_github_account_patch(kHome, blank).error().to_string(), "name at least one setting to change");
  GithubAccountPatch bad;
  bad.purpose = "all";
  EXPECT_FALSE(apply_github_account_patch(kHome, bad));
  GithubAccountPatch edit;
  edit.company_repo = "roster";
  edit.owner_kind = "user";
  auto edited = apply_github_account_patch(kWork, edit);
  ASSERT_TRUE(edited) << edited.error().to_string();
  // The patch carries no organization or name, so "acme" here and "Work" below come from the
  // stored account.
  EXPECT_EQ(github_owner_label(*edited), "acme (user)");
  EXPECT_EQ(github_company_label(*edited), "roster");
  EXPECT_EQ(edited->name, "Work");
}

TEST(GithubAccountsCommand, EditSavesTheWholeRecordAndReportsIt) {
  Github g;
  auto saved = kWork;
  saved.name = "Factory";
  // The second list in the queue: the first, from the constructor, resolves "work", and this one
  // answers the save.
  g.daemon.push(sm::GithubAccounts{{saved, kHome}});
  ASSERT_TRUE(g.run(matches({"github", "account", "edit"}, {{"account", "work"}, {"name", "Factory"}})));
  auto sent = g.daemon.sent(ClientMessageKind::SaveGithubAccount);
  ASSERT_EQ(sent.size(), 1u);
  // The organization was not typed, so finding it in the request shows that the edit starts from
  // the stored record and sends the fields it did not touch.
  EXPECT_EQ(sent[0].get<cm::SaveGithubAccount>()->account.org, std::optional<std::string>("acme"));
  EXPECT_EQ(g.console.out(), "Saved Factory: factory, acme, company repository hq\n");
}

TEST(GithubAppCommands, KeyFileAndSameAccountAreCheckedBeforeSending) {
  platform::testing::TempDir dir;
  const auto not_pem = dir.path() / "key.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(not_pem) << "hello";
  {
    Github g;
    auto r = g.run(matches({"github", "app", "set"}, {{"account", "work"}, {"app_id", "7"}, {"key_file", not_pem.string()}}));
    EXPECT_EQ(r.error().to_string(), not_pem.string() + " is not a PEM private key file");
    // The refusal has to come before the request, so that a wrong file is not sent to the daemon.
    EXPECT_TRUE(g.daemon.sent(ClientMessageKind::SetGithubApp).empty());
  }
  {
    Github g;
    auto r = g.run(matches({"github", "app", "set"}, {{"account", "work"}, {"app_id", "7"}, {"key_file", (dir.path() / "none").string()}}));
    // Only the start is compared, because what follows the colon is the reason for the failed
    // read.
    EXPECT_TRUE(r.error().to_string().starts_with("could not read the key file " + (dir.path() / "none").string() + ": "));
  }
  {
    Github g;
    // "work" and "WORK" differ as typed but lead to one account, so the comparison has to follow
    // the lookup.
    auto r = g.run(matches({"github", "app", "copy"}, {{"account", "work"}, {"from", "WORK"}}));
    EXPECT_EQ(r.error().to_string(), "--from names the same account");
    EXPECT_TRUE(g.daemon.sent(ClientMessageKind::CopyGithubApp).empty());
  }
}

TEST(GithubAppCommands, OnlyTheNamedAccountsAnswerEndsTheWait) {
  Github g;
  GithubAuth other;
  other.token_set = true;
  // A success and an error for the other account come first. A wait that took either would report
  // the wrong token or fail with "not ours".
  g.daemon.push(sm::GithubTokenSaved{kHome.id, other});
  g.daemon.push(sm::GithubError{kHome.id, std::nullopt, "not ours"});
  GithubAuth installed;
  installed.token_set = true;
  installed.app = GithubAppStatus{7, "wendro-app", "acme", std::nullopt, 42, std::nullopt, std::nullopt};
  g.daemon.push(sm::GithubTokenSaved{kWork.id, installed});
  ASSERT_TRUE(g.run(matches({"github", "app", "check"}, {{"account", "work"}})));
  // The status holds no repository count, hence the question mark.
  EXPECT_EQ(g.console.out(), "GitHub App wendro-app (id 7), owned by acme\nInstalled: token OK, ? repositories\n");

  // A second daemon with a fresh queue. Here the error names the account in question, so it does
  // end the wait, and the command puts "error: " in front of the daemon's text.
  Github refused;
  refused.daemon.push(sm::GithubError{kWork.id, std::nullopt, "the source account has no GitHub App"});
  auto r = refused.run(matches({"github", "app", "copy"}, {{"account", "work"}, {"from", "home"}}));
  EXPECT_EQ(r.error().to_string(), "error: the source account has no GitHub App");
}

TEST(GithubAppCommands, StatusTexts) {
  EXPECT_EQ(github_app_status_text(GithubAuth{}), "This account uses a personal access token, not a GitHub App.\n");
  GithubAuth waiting;
  // An app without an installation id gets the install link, built from its short name "s".
  waiting.app = GithubAppStatus{7, "s", "o", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(github_app_status_text(waiting),
            "GitHub App s (id 7), owned by o\nNot installed yet: open https://github.com/apps/s/installations/new, pick the "
            "repositories, then run check\n");
  // With an installation id but no token set, the advice changes from installing the app to
  // running the check again.
  waiting.app->installation_id = 1;
  EXPECT_EQ(github_app_status_text(waiting),
            "GitHub App s (id 7), owned by o\nInstalled, but no token could be minted yet: run check again\n");
}

}  // namespace
}  // namespace wendro::client
