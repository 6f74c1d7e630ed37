// Agent assets written into one account's coding tools: where each kind lands per tool, the
// states against what the system last wrote, refusals without overwrite, adoption, tools that
// are not set up, pruning what nothing targets any more, and the node-local requests' replies.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/base64.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;

// Reads in binary mode so NUL and other raw bytes compare exactly. A file that cannot be opened
// gives an empty string, so a missing file shows up as a text mismatch in the caller's check.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Makes missing parent folders and replaces the whole file. The stream is a temporary that closes
// at the end of its statement, so the next line of a test already sees the bytes on disk.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each test gets its own temporary root holding a home folder and a database. Applying, listing
// and pruning all go through the same db_ and env_, which is how a later call knows what an
// earlier one wrote.
class AssetHome : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-assets-" + Uuid::v4().to_string());
    home_ = root_ / "home";
    // Only these two tool folders exist at the start. The not-set-up case further down depends on
    // .codex being absent, so adding it here would break that test.
    fs::create_directories(home_ / ".claude");
    fs::create_directories(home_ / ".gemini");
    // The database file sits directly in root_, which exists by now because creating the home
    // folders made it.
    auto opened = db::open_database(root_ / "data.sqlite3");
    // A fatal failure in SetUp keeps the test body from running, so no test reaches a null db_.
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    // The user name "ann" is also the key the tests pass when they look up applied files in the
    // database; the two must stay the same.
    env_.context = {.node_id = Uuid::v4(), .node = "box", .os = AgentOs::Linux, .arch = "x86_64", .user = "ann", .home = home_.string(),
                    .shell = "/bin/sh", .vars = {}};
    // The home is held twice, as text in the context and as a path here, and both must name the
    // same folder.
    env_.home = home_;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns the record that validation hands back, so tests work with the checked form. The check
  // is non-fatal because a fatal assertion cannot be used in a function that returns a value; on
  // failure the raw record is returned and the test is already marked as failed.
  static AgentAssetRecord asset(AgentAssetKind kind, std::string name, std::vector<AgentAssetFile> files,
                                std::vector<std::string> providers) {
    AgentAssetRecord a{.id = {}, .scope = {AgentDocScope::User{}}, .kind = kind, .name = std::move(name), .files = std::move(files),
                       .providers = std::move(providers), .applies_to = {}, .created_at = {}, .updated_at = {}, .deleted = false};
    auto checked = validate_agent_asset(a);
    EXPECT_TRUE(checked) << checked.error().to_string();
    return checked ? *checked : a;
  }
  static AgentAssetFile text(std::string path, std::string content, bool executable = false) {
    return {.path = std::move(path), .content = std::move(content), .executable = executable, .binary = false};
  }
  // One skill with three kinds of file: text with a placeholder, an executable script and a binary
  // stored as base64. The binary literal starts with a NUL byte, so its length of 3 is given
  // explicitly; without it the view would be empty.
  AgentAssetRecord skill() const {
    return asset(AgentAssetKind::Skill, "review",
                 {text("SKILL.md", "Lives in {{wendro:skill_dir}}\n"), text("run.sh", "#!/bin/sh\n", true),
                  {.path = "logo.bin", .content = base64::encode(std::string_view("\x00\x01\x02", 3)), .executable = false, .binary = true}},
                 {"claude", "gemini"});
  }
  std::vector<AgentApplyResult> apply(const std::vector<AgentAssetRecord>& assets, bool overwrite = false) {
    return apply_agent_assets(*db_, env_, assets, overwrite);
  }

  fs::path root_, home_;
  std::shared_ptr<db::Database> db_;
  AgentFileEnv env_;
};

TEST_F(AssetHome, ASkillIsWrittenForEachToolThenInSync) {
  const auto a = skill();
  auto results = apply({a});
  ASSERT_EQ(results.size(), 6u);  // three files for each of two tools
  for (const auto& r : results) EXPECT_TRUE(r.written) << r.abs_path << ": " << r.error.value_or("");
  const fs::path folder = home_ / ".claude/skills/review";
  // The placeholder must turn into the absolute skill folder of the tool being written, without a
  // trailing slash.
  EXPECT_EQ(slurp(folder / "SKILL.md"), "Lives in " + folder.string() + "\n");
  EXPECT_EQ(slurp(folder / "logo.bin"), std::string("\x00\x01\x02", 3));
  // The executable flag is checked through the owner's mode bit on disk, since reading the file
  // back would not show it.
  struct stat st {};
  ASSERT_EQ(::stat((folder / "run.sh").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::exists(home_ / ".gemini/skills/review/SKILL.md"));

  auto items = list_agent_asset_statuses(*db_, env_, {a});
  // Statuses come one per tool, not one per file: the same skill gave 3 x 2 = 6 apply results but
  // gives 2 items here.
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_EQ(item.state, AgentFileState::InSync) << item.provider;
  EXPECT_TRUE(apply({a}).empty());  // nothing left to write
}

TEST_F(AssetHome, EditedFilesAreKeptUnlessOverwritten) {
  const auto a = asset(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  ASSERT_EQ(apply({a}).size(), 1u);
  const fs::path file = home_ / ".claude/agents/helper.md";
  // Changes the disk behind the database's back: the content now matches neither the asset nor
  // what was last written, which is what makes it a local edit and not merely an outdated file.
  write(file, "mine\n");
  auto items = list_agent_asset_statuses(*db_, env_, {a});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].state, AgentFileState::LocalEdit);
  auto refused = apply({a});
  // A refusal is reported as a result with an error, unlike a file already in sync, which gives no
  // result at all.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].written);
  EXPECT_TRUE(refused[0].error);
  EXPECT_EQ(slurp(file), "mine\n");
  auto replaced = apply({a}, true);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced[0].written);
  EXPECT_EQ(slurp(file), "Help.\n");
}

TEST_F(AssetHome, PlacesPerKindAndTool) {
  // A command name with "/" lands in a subfolder; Gemini CLI takes its commands as TOML.
  const auto command = asset(AgentAssetKind::Command, "git/commit", {text("commit.md", "Commit $ARGUMENTS\n")}, {"claude", "gemini"});
  // Nothing has been applied yet, so the paths and expected contents come from planning alone and
  // the state is Missing.
  auto items = list_agent_asset_statuses(*db_, env_, {command});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].abs_path, (home_ / ".claude/commands/git/commit.md").string());
  EXPECT_EQ(items[1].abs_path, (home_ / ".gemini/commands/git/commit.toml").string());
  ASSERT_EQ(items[1].files.size(), 1u);
  // The command was written with $ARGUMENTS; the Gemini form must carry that tool's own
  // placeholder instead.
  EXPECT_NE(items[1].files[0].expected->find("{{args}}"), std::string::npos);
  EXPECT_EQ(items[0].state, AgentFileState::Missing);

  // A tool whose folder is missing here is not set up, and applying gives it no result.
  const auto codex = asset(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "x")}, {"codex"});
  auto not_set_up = list_agent_asset_statuses(*db_, env_, {codex});
  ASSERT_EQ(not_set_up.size(), 1u);
  EXPECT_EQ(not_set_up[0].state, AgentFileState::NotInstalled);
  EXPECT_EQ(not_set_up[0].detail, "Codex is not set up for this user");
  EXPECT_TRUE(apply({codex}).empty());
}

// The file already holds the wanted bytes before the first apply. The empty result shows that
// nothing was written, and the stored hash shows that the file is tracked from then on.
TEST_F(AssetHome, AMatchingFileIsAdoptedWithoutAWrite) {
  const auto a = asset(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  const fs::path file = home_ / ".claude/agents/helper.md";
  write(file, "Help.\n");
  EXPECT_TRUE(apply({a}).empty());
  auto hash = db::load_applied_hash(*db_, "user", "ann", file.string());
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, sha256_text("Help.\n"));
}

TEST_F(AssetHome, PruneRemovesOnlyUnchangedFilesNothingWants) {
  const auto kept = asset(AgentAssetKind::Agent, "kept", {text("kept.md", "K\n")}, {"claude"});
  const auto gone = asset(AgentAssetKind::Agent, "gone", {text("gone.md", "G\n")}, {"claude"});
  const auto edited = asset(AgentAssetKind::Agent, "edited", {text("edited.md", "E\n")}, {"claude"});
  ASSERT_EQ(apply({kept, gone, edited}).size(), 3u);
  const fs::path agents = home_ / ".claude/agents";
  // Edited after the apply, so the file no longer matches its recorded hash. It is also missing
  // from the wanted list below, which leaves the edit as the only reason to spare it.
  write(agents / "edited.md", "changed by hand\n");
  const AgentDocScope user{AgentDocScope::User{}};

  // The last argument chooses between listing (false) and removing (true). Only "kept" is passed
  // as wanted, so "gone" and "edited" are the candidates, and just the unchanged one is listed.
  auto listed = prune_applied_files(*db_, env_, user, std::nullopt, {kept}, false);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{(agents / "gone.md").string()});
  EXPECT_TRUE(fs::exists(agents / "gone.md"));  // a listing changes nothing

  auto removed = prune_applied_files(*db_, env_, user, std::nullopt, {kept}, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(agents / "gone.md"));
  EXPECT_EQ(slurp(agents / "edited.md"), "changed by hand\n");
  EXPECT_TRUE(fs::exists(agents / "kept.md"));
  // Three files were recorded by the apply. The row for gone.md goes with its file and the row for
  // edited.md goes although its file stays, which leaves one.
  auto rows = db::list_applied_files(*db_, "user", "ann");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);  // the edited file is no longer claimed
  EXPECT_EQ(rows->front().first, (agents / "kept.md").string());

  // An asset that does not render hides which files it wants: nothing may go.
  const auto broken = asset(AgentAssetKind::Agent, "broken", {text("broken.md", "{{wendro:nope}}")}, {"claude"});
  auto refused = prune_applied_files(*db_, env_, user, std::nullopt, {broken}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fix the render error in Claude Code broken first");
  // kept.md is unchanged and not in this wanted list, so it would have been removed had the prune
  // gone ahead.
  EXPECT_TRUE(fs::exists(agents / "kept.md"));
}

TEST_F(AssetHome, DiscoveryReadsWhatTheToolsHoldInTheStoredForm) {
  write(home_ / ".claude/skills/review/SKILL.md", "Notes in " + (home_ / ".claude/skills/review").string() + "/x\n");
  // These two bytes are not valid UTF-8, so the file has to come back marked as binary, with
  // base64 content.
  write(home_ / ".claude/skills/review/blob", std::string("\xff\xfe", 2));
  write(home_ / ".claude/agents/helper.md", "Help.\n");
  write(home_ / ".claude/agents/.hidden.md", "no\n");
  write(home_ / ".claude/commands/git/commit.md", "Commit\n");
  write(home_ / ".gemini/commands/deploy.toml", "prompt = \"Ship {{args}}\"\n");
  write(home_ / ".gemini/commands/broken.toml", "prompt = [\n");  // skipped, the scan goes on
  fs::create_directories(home_ / ".codex/skills/never");         // a skill folder without files is still found
  auto found = discover_agent_assets(env_);
  std::vector<std::string> names;
  for (const auto& a : found) names.push_back(a.provider + ":" + std::string(rec::enum_name(a.kind)) + ":" + a.name);
  // The order matters too: the checks below pick entries by index. The hidden agent file and the
  // broken TOML must not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"claude:skill:review", "claude:agent:helper", "claude:command:git/commit",
                                             "codex:skill:never", "gemini:command:deploy"}));
  const auto& skill = found[0];
  ASSERT_EQ(skill.files.size(), 2u);
  EXPECT_EQ(skill.files[0].path, "SKILL.md");
  // The reverse of rendering: the absolute skill folder found in the text is turned back into the
  // placeholder, so the stored form does not depend on this home.
  EXPECT_EQ(skill.files[0].templated, "Notes in {{wendro:skill_dir}}/x\n");
  EXPECT_TRUE(skill.files[1].binary);
  EXPECT_EQ(skill.files[1].content, base64::encode(std::string_view("\xff\xfe", 2)));
  EXPECT_EQ(found[2].files.at(0).path, "git/commit.md");
  ASSERT_EQ(found[4].files.size(), 1u);
  // The TOML command comes back as Markdown, with its file renamed from .toml to .md and {{args}}
  // turned back into $ARGUMENTS.
  EXPECT_EQ(found[4].files[0].path, "deploy.md");
  EXPECT_NE(found[4].files[0].content->find("Ship $ARGUMENTS"), std::string::npos) << *found[4].files[0].content;
}

TEST_F(AssetHome, NodeLocalRequestsAnswerInTheirFamily) {
  AgentConfigContext none;  // no store
  // Pairs a request with the reply family its error must use: true for the asset error, false for
  // the doc error. Pruning answers in the doc family.
  struct Case {
    ClientMessage request;
    bool asset_error;
  };
  const std::vector<Case> without_store = {
      {ClientMessage::make(cm::GetAgentAssetStatus{}), true},
      {ClientMessage::make(cm::ApplyAgentAssets{}), true},
      {ClientMessage::make(cm::GetAgentDocStatus{}), false},
      {ClientMessage::make(cm::PruneAgentFiles{}), false},
  };
  for (const auto& c : without_store) {
    auto reply = handle_node_agent_request(none, c.request);
    const auto* asset_error = reply.get<sm::AgentAssetError>();
    const auto* doc_error = reply.get<sm::AgentDocError>();
    // Asserts the pointer for the expected family only, so the message check after it never reads
    // through the null one.
    ASSERT_TRUE(c.asset_error ? asset_error != nullptr : doc_error != nullptr) << to_json(reply);
    EXPECT_EQ(c.asset_error ? asset_error->message : doc_error->message, "no database on this node");
  }

  AgentConfigContext ctx;
  ctx.db = db_;
  // A request without ids is a success with no results, not an error, and the user in the reply
  // stays empty.
  auto empty = handle_node_agent_request(ctx, ClientMessage::make(cm::ApplyAgentAssets{}));
  ASSERT_TRUE(empty.get<sm::AgentAssetsApplied>()) << to_json(empty);
  EXPECT_EQ(empty.get<sm::AgentAssetsApplied>()->user, "");
  EXPECT_TRUE(empty.get<sm::AgentAssetsApplied>()->results.empty());

  auto mine = asset(AgentAssetKind::Agent, "a", {text("a.md", "A")}, {"claude"});
  auto theirs = mine;
  // The copy gets a project scope and its own id, so it is saved as a second asset beside the
  // user-scoped one and the two ids together span two scopes.
  theirs.scope.v = AgentDocScope::Project{Uuid::v4()};
  theirs.id = Uuid::v4();
  ASSERT_TRUE(db::save_agent_asset(*db_, mine));
  ASSERT_TRUE(db::save_agent_asset(*db_, theirs));
  auto mixed = handle_node_agent_request(ctx, ClientMessage::make(cm::ApplyAgentAssets{.ids = {mine.id, theirs.id}}));
  ASSERT_TRUE(mixed.get<sm::AgentAssetError>()) << to_json(mixed);
  EXPECT_EQ(mixed.get<sm::AgentAssetError>()->message, "apply assets from one scope at a time");
  auto unknown = handle_node_agent_request(ctx, ClientMessage::make(cm::ApplyAgentAssets{.ids = {Uuid::v4()}}));
  ASSERT_TRUE(unknown.get<sm::AgentAssetError>());
  // Only the start of the message is compared, because the id asked for is random.
  EXPECT_TRUE(unknown.get<sm::AgentAssetError>()->message.starts_with("asset "));

  // A draft that fails its check is refused before anything is planned.
  AgentAssetRecord draft = mine;
  // The name is changed after the helper has validated the record, so the bad value reaches the
  // request handler, whose own check must catch it.
  draft.name = "../out";
  auto preview = handle_node_agent_request(ctx, ClientMessage::make(cm::PreviewAgentAsset{.asset = draft}));
  ASSERT_TRUE(preview.get<sm::AgentAssetError>());
  EXPECT_EQ(preview.get<sm::AgentAssetError>()->message, "invalid agent name '../out'");

  // A request kind this handler does not serve still gets a reply, in the asset error family.
  auto other = handle_node_agent_request(ctx, ClientMessage::of(ClientMessageKind::ListAgentAssets));
  ASSERT_TRUE(other.get<sm::AgentAssetError>());
  EXPECT_EQ(other.get<sm::AgentAssetError>()->message, "not a node-local agent request");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
