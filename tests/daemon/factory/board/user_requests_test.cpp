// The factory's People settings: the name rule of a new factory user, the accounts listed with
// the programs found in their homes, creation through the account maker with its texts, and
// (as root) a real useradd.

#include "daemon/factory/handlers/user_requests.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/handlers/requests.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/platform/os_user_list.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;

// Requests go through handle_factory_request, and the fixture turns each reply into a value or a
// short string. What the handler asks of the system is held in users_, whose hooks list accounts,
// read sign-ins and create accounts. A test sets the hooks it needs before it sends a request,
// because serve() passes on users_ as it is at that moment. The last two tests use real OS
// accounts instead, so they need root, and they remove their account both before and after use.
class FactoryUsers : public testing::EngineFixture {
 protected:
  // Runs one request to its end on the calling thread. Each call builds its own services and
  // io_context, so nothing but the fixture's members carries over to the next request.
  ServerMessage serve(ClientMessage request) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine_;
    services->users = users_;
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, std::move(request)), boost::asio::use_future);
    io.run();
    return done.get();
  }
  // The prefix keeps the handler's verdict next to its text: "ok: " or "refused: ". A reply of
  // another type shows up as its tag, so a comparison that fails names what came instead.
  std::string result(ClientMessage request) {
    auto reply = serve(std::move(request));
    if (const auto* r = reply.get<sm::FactoryActionResult>()) return (r->ok ? "ok: " : "refused: ") + r->message;
    return "other: " + std::string(reply.tag());
  }
  // Without a home the path stays empty, which stands for an account that has no folder to look
  // into.
  platform::Account account(std::string name, bool with_home) {
    platform::Account a;
    a.name = std::move(name);
    if (with_home) {
      a.home = dir_.path() / a.name;
      fs::create_directories(a.home);
    }
    return a;
  }
  // The file needs its execute bits to count as a program. It prints nothing, so no version can be
  // learned from it.
  static void program(const fs::path& at) {
    fs::create_directories(at.parent_path());
    std::ofstream(at) << "#!/bin/sh\n";
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }

  // Declared before users_, which holds its address: members are destroyed in reverse order, so
  // the pool outlives the pointer to it.
  boost::asio::thread_pool pool_{1};
  FactoryUserServices users_{&pool_, {}, {}, {}};
};

TEST_F(FactoryUsers, ANewUsersNameIsTheFactoryPrefixAndTheNameTrimmedAndLowerCased) {
  // The limit of 16 applies to the typed name and not to the whole account name: the 16 letters up
  // to p pass although the account is then 31 characters long. Dashes are allowed inside a name
  // but not at either end.
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> account;
  } cases[] = {
      {"Ops-2", "wendro-factory-ops-2"},
      {"  brelan ", "wendro-factory-brelan"},
      {"abcdefghijklmnop", "wendro-factory-abcdefghijklmnop"},
      {"abcdefghijklmnopq", std::nullopt},  // 17 characters
      {"-ops", std::nullopt},
      {"ops-", std::nullopt},
      {"a_b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = factory_user_name(c.typed);
    if (c.account) {
      // A refused name becomes an empty string here, so the check fails with a readable difference
      // and does not access a missing value.
      EXPECT_EQ(name.value_or(""), *c.account) << c.typed;
    } else {
      ASSERT_FALSE(name) << c.typed;
      EXPECT_EQ(name.error().to_string(), "a factory user name is 1 to 16 letters, digits or dashes, such as 'brelan'");
    }
  }
}

TEST_F(FactoryUsers, TheListHoldsTheFactoryAccountsWithTheProgramsInTheirHomes) {
  const Uuid node = *node_;
  // A lambda that returns a value cannot use the ASSERT macros, so a reply of the wrong type is
  // recorded as a failure and gives an empty list.
  auto listed = [&] {
    auto reply = serve(ClientMessage::make(cm::ListFactoryUsers{node}));
    const auto* users = reply.get<sm::FactoryUsers>();
    EXPECT_TRUE(users) << reply.tag();
    EXPECT_EQ(users ? users->node_id : Uuid{}, node);
    return users ? users->users : std::vector<FactoryUser>{};
  };
  users_.accounts = [] { return std::vector<platform::Account>{}; };
  EXPECT_TRUE(listed().empty()) << "a node without factory accounts lists none";

  const auto b = account("wendro-factory-b", true);
  program(b.home / ".local" / "bin" / "claude");
  // The order and the names are chosen to test the filter: "wendro-factoryx" shares the prefix but
  // lacks the dash, while plain "wendro-factory" counts. It comes after "wendro-factory-b" here
  // and before it in the reply, so the list is sorted by name.
  std::vector<platform::Account> accounts = {account("root", true), b, account("wendro-factory", false),
                                             account("wendro-factoryx", true), account("alice", true)};
  users_.accounts = [accounts] { return accounts; };
  // The hook would set a key for any account it is given, so a key that is missing from the reply
  // means its result was not used for that account.
  users_.sign_ins = [](const platform::Account& a, FactoryUser& user) {
    user.openrouter_key = true;
    user.claude = AgentAccount{a.name + "@example.com", std::nullopt};
  };
  const auto users = listed();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "wendro-factory");
  EXPECT_EQ(users[1].name, "wendro-factory-b");
  EXPECT_FALSE(users[0].openrouter_key) << "an account without a home has no sign-ins to read";
  EXPECT_TRUE(users[1].openrouter_key);
  // Programs that are not installed are listed too: only claude was placed in this home, yet there
  // are three entries.
  ASSERT_EQ(users[1].clis.size(), 3u) << "Claude Code, Codex and OpenCode";
  EXPECT_EQ(users[1].clis[0].provider, AgentProvider::Claude);
  EXPECT_TRUE(users[1].clis[0].installed);
  EXPECT_EQ(users[1].clis[0].version, std::nullopt) << "no install here reported a version";
}

TEST_F(FactoryUsers, CreatingAUserMakesTheAccountAndSaysWhatOfTheInstallIsLeft) {
  std::vector<std::string> made;
  users_.create_account = [&made](const std::string& account) -> Result<void> {
    // Returns before the name is recorded, so made holds just the accounts that were really
    // created.
    if (account == "wendro-factory-taken") return fail("useradd could not create 'wendro-factory-taken': user exists");
    made.push_back(account);
    return {};
  };
  auto create = [&](std::string name) { return result(ClientMessage::make(cm::CreateFactoryUser{*node_, std::move(name), "c"})); };
  // The fake maker makes no OS account, so the install that follows fails and is reported.
  const std::string created = create("Ops-2");
  // The account decides the verdict: the reply is ok even though the install after it failed. Only
  // its two ends are compared, and the reason for the failed install in between is left open.
  EXPECT_TRUE(created.starts_with("ok: Created wendro-factory-ops-2, but ")) << created;
  EXPECT_TRUE(created.ends_with(". Try again with Install in the factory's People settings or `wendro factory users install "
                                "wendro-factory-ops-2`"))
      << created;
  EXPECT_EQ(made, (std::vector<std::string>{"wendro-factory-ops-2"}));
  EXPECT_EQ(create("taken"), "refused: useradd could not create 'wendro-factory-taken': user exists");
  EXPECT_EQ(create("-bad"), "refused: a factory user name is 1 to 16 letters, digits or dashes, such as 'brelan'");
  // The count is still 1 after both refusals. "taken" was turned down by the maker, and "-bad" by
  // the name rule with its own message.
  EXPECT_EQ(made.size(), 1u) << "a refused name makes no account";

  auto install = [&](std::string user, AgentProvider provider) {
    return result(ClientMessage::make(cm::InstallFactoryUserCli{*node_, std::move(user), provider, "i"}));
  };
  // This account exists only in the list above and not in the OS, yet the answer is about the
  // provider, so the provider is checked before the account is looked up.
  EXPECT_EQ(install("wendro-factory-ops-2", AgentProvider::OpenRouter),
            "refused: OpenRouter runs inside Wendro and has no CLI to install; a factory user's OpenRouter key is OpenCode's "
            "sign-in, so install OpenCode");
  // An install runs as the named user, so a name outside the factory's own accounts is refused.
  EXPECT_EQ(install("root", AgentProvider::Codex), "refused: 'root' is not a factory user (wendro-factory or wendro-factory-<name>)");
}

// Removes a test's OS account and its group. A run cut short between the two steps of an
// earlier removal leaves the group alone, and useradd then refuses the name.
void remove_os_account(const std::string& name) {
  // The user goes first, because a group cannot be removed while it is the primary group of an
  // account. The results are ignored: on a clean machine neither exists, and the group is often
  // removed together with its user.
  for (const char* tool : {"userdel", "groupdel"}) {
    platform::ProcessOptions o;
    // Systems differ in where they keep these tools, so /sbin is used when /usr/sbin does not have
    // the tool.
    const std::string sbin = std::string("/usr/sbin/") + tool;
    o.program = fs::exists(sbin) ? sbin : std::string("/sbin/") + tool;
    // With -r the home folder goes too, so the next account of that name starts with an empty one.
    // groupdel takes just the name.
    o.args = tool == std::string_view("userdel") ? std::vector<std::string>{"-r", name} : std::vector<std::string>{name};
    (void)platform::run(std::move(o), "", std::chrono::seconds(60));
  }
}

TEST_F(FactoryUsers, UseraddMakesTheAccountAndRefusesItTwice) {
  if (::geteuid() != 0) GTEST_SKIP() << "useradd needs root";
  const std::string name = "wendro-factory-i99ut";
  auto remove = [&] { remove_os_account(name); };
  // Clears what an interrupted run may have left; useradd would otherwise refuse the name and the
  // first assertion would fail.
  remove();
  ASSERT_TRUE(create_os_account(name));
  auto made = platform::lookup_account(name);
  EXPECT_TRUE(made) << "the account exists";
  // The check above records a failure but lets the test go on to its clean-up, so the home is
  // looked at only if the lookup succeeded.
  if (made) {
    EXPECT_TRUE(fs::is_directory(made->home)) << "with its home folder";
  }
  auto again = create_os_account(name);
  ASSERT_FALSE(again);
  // Only the factory's own prefix is compared, since the rest is the wording of the installed
  // useradd.
  EXPECT_TRUE(again.error().to_string().starts_with("useradd could not create 'wendro-factory-i99ut': ")) << again.error().to_string();
  remove();
}

// An install runs the installer as the user (here a script standing in for the vendor's, no
// network), checks the version the program prints, and the list shows that version; a failed
// installer's own last line is the reason.
TEST_F(FactoryUsers, AnInstallRunsAsTheUserAndTheListShowsTheVersionItGave) {
  if (::geteuid() != 0) GTEST_SKIP() << "a factory user is an OS account only root can make";
  const std::string name = "wendro-factory-i100o";
  auto remove = [&] { remove_os_account(name); };
  remove();
  ASSERT_TRUE(create_os_account(name));
  const fs::path script = dir_.path() / "install.sh";
  // Writes a new script and points the install at it through the environment variable. Others get
  // read permission because the script is run by the factory user and not by root, who owns the
  // file.
  auto installer = [&](std::string_view text) {
    std::ofstream(script) << text;
    fs::permissions(script, fs::perms::owner_all | fs::perms::others_read);
    ::setenv("WENDRO_TEST_FACTORY_INSTALL_SCRIPT", script.c_str(), 1);
  };
  auto install = [&](AgentProvider provider) {
    return result(ClientMessage::make(cm::InstallFactoryUserCli{*node_, name, provider, "i"}));
  };

  // Of the two lines on stderr only the last is the reason, without its "wendro-install: " prefix:
  // the reply ends in ": curl is missing", and "downloading" is dropped.
  installer("echo 'downloading' >&2; echo 'wendro-install: curl is missing' >&2; exit 21\n");
  const std::string failed = install(AgentProvider::Codex);
  EXPECT_TRUE(failed.starts_with("refused: could not install Codex for 'wendro-factory-i100o' on ")) << failed;
  EXPECT_TRUE(failed.ends_with(": curl is missing")) << failed;

  // The installer runs as the user: the program lands in the user's own folder.
  installer("set -e; mkdir -p \"$HOME/.local/bin\"; printf '#!/bin/sh\\necho \"codex-cli 0.41.2 (id $(id -un))\"\\n' > "
            "\"$HOME/.local/bin/codex\"; chmod 755 \"$HOME/.local/bin/codex\"\n");
  // The program prints "codex-cli 0.41.2 (id ...)", and the reply holds just the number from it.
  // The success therefore depends on running the new program and not only on the installer's exit
  // status.
  EXPECT_EQ(install(AgentProvider::Codex), "ok: Installed Codex 0.41.2 for wendro-factory-i100o");
  ::unsetenv("WENDRO_TEST_FACTORY_INSTALL_SCRIPT");

  // From here the real accounts of the system are listed, so the new user has to be found among
  // any others the machine has.
  users_.accounts = [] { return platform::system_accounts(); };
  auto reply = serve(ClientMessage::make(cm::ListFactoryUsers{*node_}));
  const auto* users = reply.get<sm::FactoryUsers>();
  ASSERT_TRUE(users) << reply.tag();
  // Points into the reply, which therefore has to stay alive until the last check.
  const FactoryUser* listed = nullptr;
  for (const auto& u : users->users)
    if (u.name == name) listed = &u;
  ASSERT_TRUE(listed) << "the new user is listed";
  // Without this the test would pass if the list had no Codex entry at all, as the checks inside
  // the loop would not run.
  bool seen = false;
  for (const auto& cli : listed->clis)
    if (cli.provider == AgentProvider::Codex) {
      seen = true;
      EXPECT_TRUE(cli.installed);
      EXPECT_EQ(cli.version, "0.41.2");
    }
  EXPECT_TRUE(seen);
  remove();
}

}  // namespace
}  // namespace wendro::factory
