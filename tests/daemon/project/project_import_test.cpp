// Importing the folders other coding tools know: the folder-text rules, the merge of one folder
// found in several spellings, the two configuration parsers, a scan of a made-up home folder
// (configuration files, Claude projects, Codex rollouts at the right depth only), and the two
// requests with their skips and candidates.

#include <unistd.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/project/import.hpp"
#include "protocol/project/folder_paths.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::project {
namespace {

namespace fs = std::filesystem;
namespace sm = server_message;
namespace cm = client_message;

// Follows a folder named by another tool from plain text up to a finished project. The first two
// tests work on strings alone: a path is reduced to a key, and candidates with the same key merge
// in an accumulator. The fixture then writes tool files under a temporary home that account_
// points at, and the scan reads them. The request tests share services_.projects, where an import
// leaves what the next one finds, so the order of requests matters.
TEST(FolderPaths, TrimKeyAndName) {
  struct Case {
    std::string path, trimmed, key, name;
  };
  const Case cases[] = {
      {"D:\\Work\\App\\", "D:\\Work\\App", "d:/work/app", "App"},
      {"C:\\", "C:\\", "c:/", "C:"},
      {"C:\\\\\\", "C:\\\\\\", "c:///", "C:"},
      {"\\", "\\", "/", "\\"},
      {"", "", "", ""},
      {"a/b/\\", "a/b", "a/b", "b"},
      {"/home/Ann//", "/home/Ann", "/home/ann", "Ann"},
      {"\\\\Server\\Share\\", "\\\\Server\\Share", "//server/share", "Share"},
      {"/\u00c9T\u00c9/\u039f\u0394\u039f\u03a3", "/\u00c9T\u00c9/\u039f\u0394\u039f\u03a3", "/\u00e9t\u00e9/\u03bf\u03b4\u03bf\u03c2",
       "\u039f\u0394\u039f\u03a3"},  // full Unicode lower case, final sigma
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_trailing_separators(c.path), c.trimmed) << c.path;
    EXPECT_EQ(folder_key(c.path), c.key) << c.path;
    EXPECT_EQ(last_path_component(c.path), c.name) << c.path;
  }
  // Only separators at the end are dropped; a doubled one inside stays in the key, so these are
  // two folders.
  EXPECT_NE(folder_key("a//b"), folder_key("a/b"));
  // A drive letter alone does not make a path absolute: C:work depends on the current folder of
  // that drive.
  for (auto [text, absolute] : std::initializer_list<std::pair<const char*, bool>>{
           {"/srv", true}, {"C:\\x", true}, {"c:/x", true}, {"\\\\?\\C:\\x", true}, {"C:work", false}, {"work\\app", false}, {"", false}})
    EXPECT_EQ(is_absolute_folder_text(text), absolute) << text;
}

TEST(ImportScan, MergesSpellingsAndParsesToolFiles) {
  ImportAccumulator acc;
  // This and the next two spellings share the key c:/work/app and land in one entry, which keeps
  // the spelling that came first.
  add_import_candidate(acc, "C:\\Work\\App", ProjectImportSource::Codex, Timestamp(100, 0));
  add_import_candidate(acc, "c:/work/app/", ProjectImportSource::Claude, std::nullopt);
  add_import_candidate(acc, "C:\\WORK\\APP", ProjectImportSource::Codex, Timestamp(50, 0));
  // A relative path is dropped, so the size stays 1.
  add_import_candidate(acc, "work/app", ProjectImportSource::Claude, std::nullopt);
  ASSERT_EQ(acc.size(), 1u);
  const auto& entry = acc.begin()->second;
  EXPECT_EQ(entry.path, "C:\\Work\\App");
  // Codex came first and twice, yet each source is held once, with Claude in front.
  EXPECT_EQ(entry.sources, (std::vector{ProjectImportSource::Claude, ProjectImportSource::Codex}));
  EXPECT_EQ(entry.last_used, Timestamp(100, 0));

  EXPECT_EQ(*parse_claude_projects(R"({"projects":{"/a":{},"/b":{}}})"), (std::vector<std::string>{"/a", "/b"}));
  // A file without the key gives an empty list; a key of the wrong type, as in the next check, is
  // an error.
  EXPECT_TRUE(parse_claude_projects(R"({"other":1})")->empty());
  EXPECT_EQ(parse_claude_projects(R"({"projects":[]})").error().message(), "its `projects` is not a JSON object");
  EXPECT_TRUE(parse_claude_projects("{").error().to_string().starts_with("not valid JSON: ")) << parse_claude_projects("{").error().to_string();
  EXPECT_EQ(*parse_codex_projects("[projects.\"/a\"]\ntrust_level = \"trusted\"\n"), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(parse_codex_projects("projects = 3\n").error().message(), "its `projects` is not a table");
  EXPECT_TRUE(parse_codex_projects("[").error().to_string().starts_with("not valid TOML: ")) << parse_codex_projects("[").error().to_string();
}

class ImportFixture : public ::testing::Test {
 public:
  ImportFixture() {
    services_.projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
    services_.lock = std::make_shared<std::shared_mutex>();
    account_.home = home_;
    // Reads account_ when called, so a test may still change the account after construction.
    services_.agent_account = [this]() -> Result<AgentSetupTarget> { return account_; };
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((home_ / rel).parent_path());
    std::ofstream(home_ / rel) << text;
  }
  // Runs a handler's coroutine on a loop of its own. run() returns once no work is left, so get()
  // has the result ready, or rethrows what the coroutine threw.
  template <class F>
  auto serve(F fn) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, fn(), boost::asio::use_future);
    io.run();
    return done.get();
  }
  // Must stay declared before home_, which is built from it, as members are initialised in this
  // order.
  platform::testing::TempDir temp_;
  fs::path home_ = temp_ / "home";
  AgentSetupTarget account_;
  ProjectServices services_;
  Uuid node_ = Uuid::v4();
};

TEST_F(ImportFixture, ScanReadsEachToolWhereItKeepsItsFolders) {
  const std::string app = (temp_ / "app").string(), lib = (temp_ / "lib").string(), web = (temp_ / "web").string();
  // Only app is created; lib and web are found all the same, so a scan does not require the folder
  // to exist.
  fs::create_directories(app);
  write(".claude.json", R"({"projects":{")" + app + R"(":{},"relative/x":{}}})");
  // The first line has no cwd, so the scan must read on to the second. The folder comes from that
  // cwd, not from the name -x-lib.
  write(".claude/projects/-x-lib/t1.jsonl", "{\"type\":\"summary\"}\n{\"cwd\":\"" + lib + "\"}\n");
  write(".codex/config.toml", "[projects.\"" + app + "/\"]\n");
  // Rollouts count at year/month/day depth. rollout-1 lies one level too high, and the line in
  // rollout-3 is not a session_meta, so neither folder is reported.
  write(".codex/sessions/2026/12/27/rollout-2.jsonl", R"({"type":"session_meta","payload":{"cwd":")" + web + "\"}}\n");
  write(".codex/sessions/2026/12/rollout-1.jsonl", R"({"type":"session_meta","payload":{"cwd":"/too/shallow"}})" "\n");
  write(".codex/sessions/2026/12/26/rollout-3.jsonl", R"({"type":"other","payload":{"cwd":"/not/meta"}})" "\n");
  fs::create_symlink(home_ / ".codex/sessions/2026/12/27/rollout-2.jsonl", home_ / ".codex/sessions/2026/12/26/rollout-9.jsonl");

  auto entries = scan_import_candidates(account_);
  std::map<std::string, ImportCandidateEntry> by_path;
  for (auto& e : entries) by_path[e.path] = e;
  ASSERT_EQ(by_path.size(), 3u) << [&] { std::string all; for (auto& [p, e] : by_path) all += p + " "; return all; }();
  EXPECT_EQ(by_path[app].sources, (std::vector{ProjectImportSource::Claude, ProjectImportSource::Codex}));
  EXPECT_FALSE(by_path[app].last_used);  // named by configuration files only
  EXPECT_TRUE(by_path[lib].last_used);
  EXPECT_EQ(by_path[web].sources, std::vector{ProjectImportSource::Codex});

  // A moved Claude folder, an empty variable counting as unset for Codex.
  account_.env["CLAUDE_CONFIG_DIR"] = (temp_ / "moved").string();
  account_.env["CODEX_HOME"] = "";
  fs::create_directories(temp_ / "moved");
  // With the variable set, this file is read from inside the moved folder; by default it sits in
  // the home folder, beside .claude.
  std::ofstream(temp_ / "moved" / ".claude.json") << R"({"projects":{"/moved/one":{}}})";
  std::set<std::string> paths;
  for (auto& e : scan_import_candidates(account_)) paths.insert(e.path);
  EXPECT_TRUE(paths.contains("/moved/one"));
  EXPECT_FALSE(paths.contains(lib));  // its projects folder stayed in the old place
  EXPECT_TRUE(paths.contains(web));
}

TEST_F(ImportFixture, CandidatesLeaveOutAgentFoldersAndMarkProjects) {
  const auto agents = temp_ / "wendro";
  // wendro-other begins with the agent folder's name but does not lie inside it, so comparing
  // plain text prefixes would drop it by mistake.
  write(".claude.json", R"({"projects":{")" + (agents / "a1").string() + R"(":{},")" + (temp_ / "site").string() +
                            R"(":{},")" + (temp_ / "wendro-other").string() + R"(":{}}})");
  // The failed lookup neither ends the request nor cancels the folder that is known.
  services_.agent_folders = [&] { return std::vector<Result<fs::path>>{agents, fail("no home")}; };
  db::ProjectRow row;
  row.id = Uuid::v4().to_string();
  // The row ends in a separator and names no node, yet it still marks the site candidate as its
  // project.
  row.working_dir = (temp_ / "site").string() + "/";
  (*services_.projects)[row.id] = row;
  auto reply = serve([&] { return handle_list_import_candidates(services_, cm::ListProjectImportCandidates{node_}); });
  const auto* listed = reply.get<sm::ProjectImportCandidates>();
  ASSERT_TRUE(listed) << to_json(reply);
  EXPECT_EQ(listed->node_id, node_);
  ASSERT_EQ(listed->candidates.size(), 2u);  // the agent folder's own agent is left out
  EXPECT_EQ(listed->candidates[0].path, (temp_ / "site").string());
  EXPECT_EQ(listed->candidates[0].project_id, Uuid::parse(row.id));
  EXPECT_EQ(listed->candidates[1].name, "wendro-other");
  EXPECT_FALSE(listed->candidates[1].exists);
}

TEST_F(ImportFixture, ImportMakesOneProjectPerFolderAndSaysWhyOthersWereSkipped) {
  const auto a = temp_ / "A", b = temp_ / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(temp_ / "file") << "x";
  db::ProjectRow other_node;
  other_node.id = Uuid::v4().to_string();
  other_node.working_dir = b.string();
  other_node.node_id = Uuid::v4().to_string();
  (*services_.projects)[other_node.id] = other_node;

  // The first entry creates A, so the second, the same folder without its separator, already meets
  // that project and is skipped.
  cm::ImportProjects request{node_, {a.string() + "/", a.string(), "rel/x", "C:work", "", (temp_ / "file").string(),
                                     "/no/such/folder", b.string()}};
  auto reply = serve([&] { return handle_import_projects(services_, request); });
  const auto* imported = reply.get<sm::ProjectsImported>();
  ASSERT_TRUE(imported) << to_json(reply);
  ASSERT_EQ(imported->created.size(), 2u);  // a project of another node does not hold B here
  EXPECT_EQ(imported->created[0].working_dir, a.string());
  EXPECT_EQ(imported->created[0].name, "A");
  EXPECT_EQ(imported->created[0].node_id, node_);
  using R = ProjectImportSkipReason;
  std::vector<std::pair<std::string, R>> skipped;
  for (const auto& s : imported->skipped) skipped.emplace_back(s.path, s.reason);
  // Skips keep the order of the request. A regular file counts as Missing, like a path that is not
  // there; InvalidPath is for text that is not absolute, the empty one included.
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, R>>{{a.string(), R::AlreadyProject},
                                                              {"rel/x", R::InvalidPath},
                                                              {"C:work", R::InvalidPath},
                                                              {"", R::InvalidPath},
                                                              {(temp_ / "file").string(), R::Missing},
                                                              {"/no/such/folder", R::Missing}}));

  // A second import of the same folder finds the project made by the first.
  auto again = serve([&] { return handle_import_projects(services_, cm::ImportProjects{node_, {a.string()}}); });
  ASSERT_TRUE(again.get<sm::ProjectsImported>());
  EXPECT_TRUE(again.get<sm::ProjectsImported>()->created.empty());

  // In a cluster, an import that reached another node than the one it names makes nothing.
  services_.node_id = Uuid::v4();
  // B became a project in the first import, so an answer per folder would say AlreadyProject; the
  // mismatch refuses the request as a whole instead.
  auto misrouted = serve([&] { return handle_import_projects(services_, cm::ImportProjects{node_, {b.string()}}); });
  const auto* refused = misrouted.get<sm::ProjectImportError>();
  ASSERT_TRUE(refused) << to_json(misrouted);
  EXPECT_EQ(refused->message, fmt::format("import for node {} reached node {}", node_.to_string(), services_.node_id->to_string()));
}

}  // namespace
}  // namespace wendro::daemon::project
