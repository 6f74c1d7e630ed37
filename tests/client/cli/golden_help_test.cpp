// The long help (`--help`) of the root and of every declared command group, word for word,
// against the texts kept in tests/client/cli/golden/. A changed text fails here first; after a
// deliberate change, WENDRO_UPDATE_GOLDEN=1 rewrites the files for review in the diff.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace wendro::client::cli::testing {
namespace {

namespace fs = std::filesystem;

// Every path is parsed with --help added, and the resulting text is either compared with a file
// named after the path or written to it. The paths are a fixed list of groups and nested commands,
// completed with the top-level commands that build_root_command declares and the list lacks. An
// environment variable chooses between comparing and writing for the whole run. Both directions
// use binary mode, so line endings count and are not translated.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GoldenHelp, RootAndEveryDeclaredGroup) {
  // The empty path stands for the root itself. A new nested command has to be added here by hand;
  // only top-level ones are picked up by the loop below.
  std::vector<std::vector<std::string>> paths = {
      {},
      {"team"}, {"team", "create"}, {"team", "handoff"}, {"team", "assign"}, {"team", "wait"},
      {"task"}, {"task", "new"}, {"task", "update"}, {"task", "move"}, {"task", "pause"}, {"task", "rm"},
      {"watch-token"}, {"watch-token", "create"}, {"watch-token", "revoke"},
      {"clients", "ls"},
      {"file"}, {"file", "write"}, {"file", "mv"},
      {"history"}, {"history", "list"}, {"history", "restore-config"},
      {"pairing"}, {"pairing", "generate"}, {"pairing", "set"},
      {"logs"}, {"logs", "perf"}, {"logs", "frontend"},
      {"profile"}, {"profile", "add"},
      {"identity"},
      {"daemon"}, {"daemon", "link"},
      {"docs"},
      {"node", "members"},
      {"workspace"}, {"git"},
      {"github", "account", "edit"}, {"github", "app", "set"},
      {"update-node"},
      {"agents", "status"}, {"agents", "apply"}, {"agents", "vars", "set"},
      {"local-node", "setup"}, {"local-node", "promote"},
      {"plugin", "install"}, {"plugin", "view"}, {"lessons", "propose"},
      {"factory", "project"}, {"factory", "project", "add"}, {"factory", "project", "edit"},
      {"factory", "board"}, {"factory", "goal"}, {"factory", "card"}, {"factory", "card", "edit"},
      {"factory", "card", "check"}, {"factory", "step", "run"}, {"factory", "users"},
      {"factory", "users", "sign-in"}, {"factory", "team"}, {"factory", "team", "backlog"},
      {"factory", "share"}, {"factory", "share", "create"}, {"factory", "share", "update"},
      {"factory", "files"}, {"factory", "files", "read"}, {"factory", "files", "write"},
  };
  // And every top-level command, the hidden one included.
  for (const auto& top : build_root_command().subcommands)
    if (std::find(paths.begin(), paths.end(), std::vector<std::string>{top.name}) == paths.end())
      paths.push_back({top.name});
  const fs::path dir = fs::path(WENDRO_TEST_SOURCE_DIR) / "client" / "cli" / "golden";
  // Only the presence of the variable counts: WENDRO_UPDATE_GOLDEN=0, or an empty value, also
  // turns writing on.
  const bool update = std::getenv("WENDRO_UPDATE_GOLDEN") != nullptr;
  for (const auto& path : paths) {
    std::string name = "wendro";
    // Words are joined with underscores while hyphens stay: {"watch-token", "create"} gives
    // wendro_watch-token_create.txt, and the root gives wendro.txt.
    for (const auto& w : path) name += "_" + w;
    SCOPED_TRACE(name);
    auto words = path;
    words.push_back("--help");
    auto out = parse(words);
    auto* exit = std::get_if<ParseExit>(&out);
    // Fatal, since exit is dereferenced from here on.
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 0);
    // Help that was asked for goes to standard output with status 0, unlike help shown for empty
    // input.
    EXPECT_FALSE(exit->to_stderr);
    const fs::path file = dir / (name + ".txt");
    if (update) {
      fs::create_directories(dir);
      std::ofstream(file, std::ios::binary) << exit->text;
      // A writing run still checks status and stream above, but compares no text, so it can pass
      // whatever the help says.
      continue;
    }
    // An absent file ends the test at once, while a differing text below lets the loop go on, so
    // one run shows all the changed texts up to that point.
    ASSERT_TRUE(fs::exists(file)) << file << " is missing; WENDRO_UPDATE_GOLDEN=1 writes it";
    EXPECT_EQ(exit->text, read_all(file));
  }
}

}  // namespace
}  // namespace wendro::client::cli::testing
