// The agent programs of factory users: the install script's texts, the failure line, versions,
// where a user's program is looked for, and who is checked at all.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/factory/programs/install_script.hpp"
#include "daemon/factory/programs/user_programs.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

TEST(InstallScript, EachProgramInstallsIntoTheUsersOwnFolderAndFailsWithItsOwnCodes) {
  auto claude = install_script(AgentProvider::Claude);
  ASSERT_TRUE(claude);
  // `set -eu` ends the script at the first failed command or unset variable, and `exec 1>&2` puts
  // all later output on stderr. The user's own folder leads PATH, so a program there wins over one
  // of the same name in a system folder.
  EXPECT_TRUE(claude->starts_with("set -eu\nexec 1>&2\nexport PATH=\"$HOME/.local/bin:$PATH:/usr/local/bin:/usr/bin:/bin\"\n"));
  EXPECT_THAT(*claude, HasSubstr("--proto =https"));  // the installer is never fetched over plain HTTP
  EXPECT_THAT(*claude, HasSubstr("exit 20;"));
  // The installer runs as the last command, so its exit code becomes the script's.
  EXPECT_TRUE(claude->ends_with("bash \"$installer\"\n"));
  auto opencode = install_script(AgentProvider::OpenCode);
  ASSERT_TRUE(opencode);
  // The link makes the program reachable through the folder that leads PATH. `-sfn` replaces a
  // link that is already there, so installing again does not fail on it.
  EXPECT_THAT(*opencode, HasSubstr("ln -sfn \"$HOME/.opencode/bin/opencode\" \"$HOME/.local/bin/opencode\""));
  auto codex = install_script(AgentProvider::Codex);
  ASSERT_TRUE(codex);
  // The prefix turns npm's global install into one under the user's home, with the program in
  // `$HOME/.local/bin`, so it needs no root rights.
  EXPECT_THAT(*codex, HasSubstr("npm install --global --prefix \"$HOME/.local\" --no-fund --no-audit @openai/codex"));
  EXPECT_THAT(*codex, HasSubstr("exit 23;"));
  EXPECT_FALSE(install_script(AgentProvider::OpenRouter));

  // The script's own failure reaches the user as its reason, under `sh` itself.
  const std::string no_npm = "PATH=/nonexistent; " + codex->substr(codex->find("command -v npm"));
  // Only the script's line that looks for npm is run, with a PATH where npm cannot be found. It is
  // wrapped in single quotes, so it must hold none itself. std::system returns a wait status, from
  // which WEXITSTATUS takes the code 22.
  const int status = std::system(("/bin/sh -c '" + no_npm.substr(0, no_npm.find('\n')) + "' >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 22);
}

TEST(InstallScript, TheFailureIsTheLastCleanLineOrHowTheInstallEnded) {
  const std::string long_line(500, 'x');
  const struct {
    std::string output;
    // Without a value the install did not exit by itself but was ended by a signal.
    std::optional<int> code;
    std::string text;
  } cases[] = {
      {"", 3, "exited with code 3 and no output"},
      {" \n\x1b[0m\n", std::nullopt, "was stopped by a signal"},
      {"downloading\nwendro-install: curl is not installed on this node; install curl and try again\n\n", 20,
       "curl is not installed on this node; install curl and try again"},
      {"ok\n\x1b[31mError: \x1b]bad\x07 disk full\x1b[0m\r\n", 1, "Error: bad disk full"},
      {long_line, 1, std::string(400, 'x')},
  };
  // Lines left blank once the terminal codes are gone are skipped, so trailing newlines do not
  // hide the reason. The script's own `wendro-install: ` prefix is cut off, and the line of 500
  // characters is shortened to 400.
  for (const auto& c : cases) EXPECT_EQ(install_failure_text(c.output, c.code), c.text) << c.output;
  // The tab and the two-byte é stay, while DEL and the control character encoded as c2 85 go. The
  // literal is split because a `c` right after `\x85` would be read as another hex digit.
  EXPECT_EQ(strip_terminal_codes("a\tb\x7f\xc2\x85" "c\xc3\xa9"), "a\tbc\xc3\xa9");
}

TEST(InstallScript, VersionsAndProviderNames) {
  EXPECT_EQ(first_version("codex-cli 0.46.0\n"), "0.46.0");
  EXPECT_EQ(first_version("2.0.14 (Claude Code)"), "2.0.14");
  // Leading zeros are dropped and the suffix is cut, so 007.1.2-beta gives 7.1.2. Three numbers
  // are required, which is why 1.2 below gives no version.
  EXPECT_EQ(first_version("v007.1.2-beta"), "7.1.2");
  EXPECT_EQ(first_version("version 1.2 only"), std::nullopt);
  EXPECT_EQ(provider_from_name(" opencode "), AgentProvider::OpenCode);
  EXPECT_EQ(provider_from_name("openrouter"), std::nullopt);
  // Both conditions must hold: a factory user's name and a provider with a program of its own.
  // Each of the next three lines breaks one of them, the last by having no user at all.
  EXPECT_TRUE(needs_program_check(std::string("wendro-factory-ci"), "codex"));
  EXPECT_FALSE(needs_program_check(std::string("alice"), "codex"));
  EXPECT_FALSE(needs_program_check(std::string("wendro-factory"), "openrouter"));
  EXPECT_FALSE(needs_program_check(std::nullopt, "claude"));
}

TEST(UserPrograms, TheUsersOwnFoldersComeFirstAndASandboxedUserHasOnlyThose) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path home = fs::temp_directory_path() / ("wendro-programs-" + std::to_string(::getpid()));
  fs::create_directories(home / "bin");
  // An empty file without execute permission is enough to be found here. The temporary stream
  // closes at the end of the statement, so the file exists before the lookup.
  std::ofstream(home / "bin" / "sh") << "";
  EXPECT_EQ(find_user_program(home, "sh", false), home / "bin" / "sh");
  fs::remove(home / "bin" / "sh");
  // With the user's copy gone the search falls back to the system folders; the sandboxed lookup
  // below has no such fallback, though the same `sh` is still there.
  EXPECT_EQ(find_user_program(home, "sh", false), fs::path("/usr/bin/sh"));
  EXPECT_EQ(find_user_program(home, "sh", true), std::nullopt);
  // Claude Code's version is the name of the file its program links to.
  fs::create_directories(home / ".local" / "bin");
  std::ofstream(home / "2.0.14") << "";
  fs::create_symlink(home / "2.0.14", home / ".local" / "bin" / "claude");
  // The version comes from the link's target, so neither a real program nor an account called
  // `anyone` is needed. For Codex the same link gives none, as its name is not taken for a
  // version.
  EXPECT_EQ(installed_version("anyone", AgentProvider::Claude, home / ".local" / "bin" / "claude"), "2.0.14");
  EXPECT_EQ(installed_version("anyone", AgentProvider::Codex, home / ".local" / "bin" / "claude"), std::nullopt);
  fs::remove_all(home);
}

TEST(UserPrograms, OnlyAFactoryUsersMissingProgramIsReported) {
  // An ordinary account and a provider without a program are never checked.
  EXPECT_TRUE(check_user_program("root", AgentProvider::Codex, "no-such-program"));
  EXPECT_TRUE(check_user_program("wendro-factory-none", AgentProvider::OpenRouter, ""));
  if (::geteuid() != 0) GTEST_SKIP() << "a factory user is an OS account only root can make";
  const std::string user = "wendro-factory-qa", home = "/var/tmp/wendro-factory-qa";
  // An account that already exists is reused, so the test can run again on the same machine. `-M`
  // makes no home folder, so the user starts with no programs of its own.
  if (std::system(("id -u " + user + " >/dev/null 2>&1 || useradd -M -N -s /bin/sh -d " + home + " " + user).c_str()) != 0)
    GTEST_SKIP() << "useradd could not make " << user;
  // A program given as a path is the owner's choice and is never reported.
  EXPECT_TRUE(check_user_program(user, AgentProvider::Codex, "/opt/tools/codex"));
  auto custom = check_user_program(user, AgentProvider::Codex, "codex-beta");
  ASSERT_FALSE(custom);
  EXPECT_THAT(custom.error().to_string(), HasSubstr("`codex-beta` (this node's Codex program) is not installed for the factory user "
                                                    "'wendro-factory-qa' on "));
  EXPECT_THAT(custom.error().to_string(), HasSubstr(": install it for that user by hand"));
  // A copy in a system folder would also be found for this user, and the missing case could not be
  // shown.
  if (find_user_program(home, "opencode", false)) GTEST_SKIP() << "this node has opencode installed";
  auto missing = check_user_program(user, AgentProvider::OpenCode, "");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), HasSubstr("OpenCode is not installed for the factory user 'wendro-factory-qa' on "));
  EXPECT_THAT(missing.error().to_string(), HasSubstr("`wendro factory users install wendro-factory-qa --provider opencode`"));
}

TEST(UserPrograms, OpenRouterHasNothingToInstall) {
  boost::asio::io_context io;
  // co_spawn only queues the coroutine. io.run() has to finish it before done.get(), which would
  // otherwise wait forever on this same thread.
  auto done = boost::asio::co_spawn(io, install_agent_program_for("wendro-factory", AgentProvider::OpenRouter), boost::asio::use_future);
  io.run();
  auto installed = done.get();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().to_string(),
            "OpenRouter runs inside Wendro and has no CLI to install; a factory user's OpenRouter key is OpenCode's sign-in, so install OpenCode");
  // And nothing stops an agent of OpenRouter, or of an ordinary account, from starting.
  boost::asio::io_context io2;
  // A second io_context is used because the first one stopped when it ran out of work, and would
  // return from run() at once unless restarted.
  auto ready = boost::asio::co_spawn(io2, ensure_factory_agent_cli("alice", AgentProvider::Claude, ""), boost::asio::use_future);
  io2.run();
  EXPECT_TRUE(ready.get());
}

}  // namespace
}  // namespace wendro::factory
