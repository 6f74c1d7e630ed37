// The managed team skill files on a real folder: what a first materialisation lays down, that
// a second one rewrites nothing, that user-edited or foreign files are kept, the skill folder
// per agent program, the legacy clean-up and the scope's refusal of a link leading out.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/session/neighbours.hpp"
#include "daemon/session_team/members/skill.hpp"
#include "daemon/session_team/members/skill_texts.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::session_team {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison with texts and digests. A file that can't be
// opened reads as an empty string, so a result of "" doesn't prove that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The parent folders are made first because an ofstream doesn't create them. Existing content is
// replaced, and the temporary stream closes at the end of its statement, so the text can be read
// back at once.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class TeamSkill : public ::testing::Test {
 protected:
  // Runs the code under test on whatever dir_ holds at the time of the call, so a test can point
  // dir_ elsewhere first. The Result is handed back unchecked because one test expects a failure.
  Result<void> materialise(std::string provider, bool worker = true, std::map<std::string, std::string> env = {}) {
    session::TeamMembership team{.team_name = "crew",
                        .provider_name = std::move(provider),
                        .daemon_socket = "/run/wendro.sock",
                        .team_id = team_id_,
                        .leader_session_id = leader_,
                        .worker = worker};
    return materialise_team_skill(dir_, team, session_, env, {.folder = ".wendro", .cli = "/opt/bin/wendro"});
  }
  platform::testing::TempDir temp_;
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
  Uuid team_id_ = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  Uuid leader_ = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  Uuid session_ = *Uuid::parse("33333333-3333-4333-8333-333333333333");
};

TEST_F(TeamSkill, FirstWriteLaysDownSnapshotSkillSettingsAndDigestsAndTheSecondWritesNothing) {
  // OTHER is passed only to show that it doesn't reach the snapshot.
  ASSERT_TRUE(materialise("claude", true, {{"WENDRO_WORKER_INDEX", "2"}, {"OTHER", "x"}}));
  const fs::path skill = dir_ / ".claude/skills/wendro-team";
  EXPECT_EQ(read(skill / "SKILL.md"), kTeamSkillText);
  EXPECT_TRUE(read(skill / "SKILL.md").starts_with("---\nname: wendro-team\n"));
  EXPECT_EQ(read(skill / "coordinator.md"), kTeamCoordinatorText);
  // The digest record mirrors the file's path relative to the working folder, placed under .wendro
  // with .sha256 added.
  EXPECT_EQ(read(dir_ / ".wendro/.claude/skills/wendro-team/SKILL.md.sha256"), managed_file_digest(kTeamSkillText));

  auto snapshot = json::parse(read(dir_ / ".wendro/team.json"));
  ASSERT_TRUE(snapshot) << read(dir_ / ".wendro/team.json");
  EXPECT_EQ(snapshot->find("role")->as_string(), "worker");
  EXPECT_EQ(snapshot->find("session_id")->as_string(), session_.to_string());
  EXPECT_EQ(snapshot->find("workspace")->find("WENDRO_WORKER_INDEX")->as_string(), "2");
  // One variable given under the WENDRO_ name appears in the snapshot under the ZAPH_ name as
  // well, with the same value.
  EXPECT_EQ(snapshot->find("workspace")->find("ZAPH_WORKER_INDEX")->as_string(), "2");
  EXPECT_EQ(snapshot->find("workspace")->find("OTHER"), nullptr);
  EXPECT_TRUE(snapshot->find("created_at")->as_string().ends_with("+00:00"));

  const auto settings_text = read(dir_ / ".claude/settings.json");
  EXPECT_EQ(settings_text, claude_team_settings("/opt/bin/wendro"));
  // The comparison above uses the function that produces the text, so this literal pins the
  // two-space layout independently.
  EXPECT_NE(settings_text.find("{\n  \"hooks\": {\n    \"Stop\": ["), std::string::npos) << settings_text;
  auto settings = json::parse(settings_text);
  ASSERT_TRUE(settings);
  const auto* allow = settings->find("permissions")->find("allow");
  // The order matters as well as the count: index 13 holds a wendro entry, index 14 starts the
  // zaph ones, and the tool server's entry comes last.
  ASSERT_EQ(allow->as_array().size(), 29u);
  EXPECT_EQ(allow->as_array().front().as_string(), "Bash(wendro team ls:*)");
  EXPECT_EQ(allow->as_array()[13].as_string(), "Bash(wendro internal name-session:*)");
  EXPECT_EQ(allow->as_array()[14].as_string(), "Bash(zaph team ls:*)");
  EXPECT_EQ(allow->as_array().back().as_string(), "mcp__wendro-team__*");
  const auto& hook = settings->find("hooks")->find("Stop")->as_array().front();
  EXPECT_EQ(hook.find("hooks")->as_array().front().find("command")->as_string(), "/opt/bin/wendro internal stop");

  // Again: the managed files keep their inodes (nothing rewritten), the snapshot is new.
  const auto inode = [](const fs::path& p) {
    // Zeroed so that a failed stat yields 0 rather than garbage. Two missing files would then
    // compare equal, so the reads above must first have shown that the files exist.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode(skill / "SKILL.md"), settings_before = inode(dir_ / ".claude/settings.json");
  const auto snapshot_before = inode(dir_ / ".wendro/team.json");
  // No environment is passed this time. That can alter the snapshot but not the skill or settings
  // texts, which still match what is on disk.
  ASSERT_TRUE(materialise("claude"));
  EXPECT_EQ(inode(skill / "SKILL.md"), before);
  EXPECT_EQ(inode(dir_ / ".claude/settings.json"), settings_before);
  EXPECT_NE(inode(dir_ / ".wendro/team.json"), snapshot_before);
}

TEST_F(TeamSkill, FilesTheDaemonCannotProveItWroteAreKept) {
  // Must exist before the call whose warning it is to catch.
  log::Capture capture;
  // A repository's own settings: kept, with a warning, and the skill still written.
  write(dir_ / ".claude/settings.json", "{\"mine\": true}");
  ASSERT_TRUE(materialise("claude", false));
  EXPECT_EQ(read(dir_ / ".claude/settings.json"), "{\"mine\": true}");
  EXPECT_NE(capture.text().find("managed skill file appears user-edited; preserving on-disk copy"), std::string::npos);
  EXPECT_EQ(read(dir_ / ".claude/skills/wendro-team/coordinator.md"), kTeamCoordinatorText);
  auto snapshot = json::parse(read(dir_ / ".wendro/team.json"));
  EXPECT_EQ(snapshot->find("role")->as_string(), "leader");
  // With no variables to carry over, the workspace is still present, as an empty object.
  EXPECT_EQ(snapshot->find("workspace")->as_object().size(), 0u);

  // An older text that still matches its record (with a line break after it) is replaced; an
  // edited one, or one whose record is empty, stays.
  const fs::path path = dir_ / "f.md";
  const fs::path sidecar = dir_ / ".wendro/f.md.sha256";
  struct Case {
    std::string on_disk, record, want;
  };
  // In the first case the digest of "old" matches once the line break is ignored, so "new" is
  // written. In the second, "edited" doesn't hash to the recorded digest, and in the third an
  // empty record proves nothing, so both texts stay.
  for (const auto& c : {Case{"old", managed_file_digest("old") + "\n", "new"},
                        Case{"edited", managed_file_digest("old"), "edited"}, Case{"old", "", "old"}}) {
    write(path, c.on_disk);
    write(sidecar, c.record);
    // Keeping the user's text counts as success, so the outcome shows only in the file's content.
    ASSERT_TRUE(write_managed_file(dir_, path, "new", ".wendro"));
    EXPECT_EQ(read(path), c.want) << c.on_disk << " / " << c.record;
  }
  EXPECT_EQ(read(sidecar), "");  // the empty record is left as it was too
}

TEST_F(TeamSkill, SkillFolderPerAgentProgram) {
  struct Case {
    std::string provider, folder;
    bool settings;
  };
  // Provider names are case-sensitive: "codex" has its own folder, while "Codex" falls back to the
  // .claude one and gets settings too. For openrouter the skill already lives under .wendro, so
  // its records land in .wendro/.wendro/skills/wendro-team.
  for (const auto& c : {Case{"openrouter", ".wendro/skills/wendro-team", false}, Case{"opencode", ".opencode/skills/wendro-team", false},
                        Case{"codex", ".codex/skills/wendro-team", false}, Case{"Codex", ".claude/skills/wendro-team", true}}) {
    // A new folder for each case, so that settings written for one provider can't be mistaken for
    // another's.
    platform::testing::TempDir temp;
    dir_ = temp.path();
    ASSERT_TRUE(materialise(c.provider)) << c.provider;
    EXPECT_TRUE(fs::exists(dir_ / c.folder / "SKILL.md")) << c.provider;
    EXPECT_TRUE(fs::exists(dir_ / ".wendro" / c.folder / "coordinator.md.sha256")) << c.provider;
    EXPECT_EQ(fs::exists(dir_ / ".claude/settings.json"), c.settings) << c.provider;
  }
}

TEST_F(TeamSkill, SidecarPaths) {
  EXPECT_EQ(*sidecar_path("/w", "/w/.claude/skills/wendro-team/SKILL.md", ".wendro"),
            fs::path("/w/.wendro/.claude/skills/wendro-team/SKILL.md.sha256"));
  // A trailing slash on the root changes nothing, and the record folder's name comes from the
  // caller.
  EXPECT_EQ(*sidecar_path("/w/", "/w/a.md", ".zaph"), fs::path("/w/.zaph/a.md.sha256"));
  // A file outside the root keeps only its name: /elsewhere/b.md is recorded as b.md directly
  // under the record folder.
  EXPECT_EQ(*sidecar_path("/w", "/elsewhere/b.md", ".wendro"), fs::path("/w/.wendro/b.md.sha256"));
  EXPECT_EQ(*sidecar_path("/w", "/wx/c.md", ".wendro"), fs::path("/w/.wendro/c.md.sha256"));  // whole components only
  // The root itself leaves no relative path to name a record after, so the result is an error.
  auto none = sidecar_path("/w", "/w", ".wendro");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "sidecar path has no file name");
}

TEST_F(TeamSkill, UnchangedLegacyCopiesGoAndEditedOnesStay) {
  log::Capture capture;
  const fs::path skills = dir_ / ".codex/skills";
  write(skills / "zaph-team/SKILL.md", "legacy");
  // The two legacy files have their records under different folders, .zaph here and .wendro below,
  // and a match in either is enough for removal.
  write(dir_ / ".zaph/.codex/skills/zaph-team/SKILL.md.sha256", managed_file_digest("legacy"));
  write(skills / "zaph-team/coordinator.md", "legacy ref");
  write(dir_ / ".wendro/.codex/skills/zaph-team/coordinator.md.sha256", managed_file_digest("legacy ref"));
  // Has no record at all, so it counts as edited.
  write(dir_ / ".claude/skills/zaph-team/SKILL.md", "edited");
  fs::create_directories(dir_ / ".opencode/skills/zaph-team/coordinator.md");  // a folder: passed over
  // Only codex is materialised, yet the clean-up also looks in the .claude skill folder, as the
  // warning checked below shows.
  ASSERT_TRUE(materialise("codex"));
  EXPECT_FALSE(fs::exists(skills / "zaph-team"));
  EXPECT_TRUE(fs::exists(skills / "wendro-team/SKILL.md"));
  EXPECT_FALSE(fs::exists(dir_ / ".zaph/.codex"));
  // Only the legacy part of the record tree goes here, since the new skill's records sit beside it
  // in .wendro/.codex/skills.
  EXPECT_FALSE(fs::exists(dir_ / ".wendro/.codex/skills/zaph-team"));
  EXPECT_EQ(read(dir_ / ".claude/skills/zaph-team/SKILL.md"), "edited");
  const auto text = capture.text();
  EXPECT_NE(text.find("legacy team skill file appears user-edited; leaving it in place"), std::string::npos);
  EXPECT_EQ(text.find("could not remove legacy team skill file"), std::string::npos) << text;
}

TEST_F(TeamSkill, ALinkLeadingOutOfTheWorkingFolderIsRefused) {
  platform::testing::TempDir outside;
  // The link stands where the claude skill folder and settings would go, so following it would
  // write into the other folder.
  fs::create_directory_symlink(outside.path(), dir_ / ".claude");
  auto written = materialise("claude");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().to_string().starts_with("refusing ")) << written.error().to_string();
  // The refusal must come before the first write through the link, not after a partial one.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace wendro::daemon::session_team
