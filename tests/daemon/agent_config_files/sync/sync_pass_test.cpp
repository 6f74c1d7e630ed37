// Whole sync passes over a home: the summary line of an idle sync, a two-way pass taking an
// edit and writing it to the other tools, a receive-only node leaving edits alone, the copy kept
// before an out-of-date edited file is overwritten, an edit outside the home never overwritten,
// and the gate answering an unchanged home from its cache.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/sync/sync_gate.hpp"
#include "daemon/agent_config_files/sync/sync_pass.hpp"
#include "tests/daemon/agent_config_files/sync/sync_home.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

using testing::SyncHome;
namespace fs = std::filesystem;

// Runs passes over a temporary home and checks the outcome, its summary text and the files left on
// disk. Each test begins with a pass at second 0 that writes the stored records out, which makes
// later differences on disk count as edits. The state a pass needs from the one before, the
// pending deletions and for the gate tests the cache, lives in the fixture and is handed to every
// call. Summaries are compared as whole strings, so rewording one breaks these tests.
class SyncPass : public SyncHome {
 protected:
  AgentSyncOutcome pass(Timestamp now, bool two_way = true) { return agent_sync_pass(*db_, ctx_, pending_, now, two_way); }
  PendingDeletions pending_;
};

TEST_F(SyncPass, AnIdleSyncSaysOnlyHowManyItemsItTracks) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude"});
  auto first = pass(at(0));
  // Writing a file is enough to make a pass not quiet; the summary names the count only when there
  // is one, as the idle pass below shows.
  EXPECT_EQ(first.check.detail, "1 items tracked; 1 files written");
  EXPECT_FALSE(first.quiet);
  auto idle = pass(at(60));
  EXPECT_EQ(idle.check.key, "agent_sync");
  EXPECT_EQ(idle.check.state, AiSetupCheckState::Ok);
  EXPECT_EQ(idle.check.detail, "1 items tracked");
  EXPECT_TRUE(idle.quiet);
}

TEST_F(SyncPass, ATwoWayPassTakesAnEditAndWritesItToTheOtherTools) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude", "codex"});
  const auto doc = stored_doc("Be brief.\n", {target("claude"), target("codex")});
  // Writes four files, the skill and the instructions for both tools, so the edits below have a
  // logged write to differ from.
  pass(at(0));
  // The skill is edited in Codex's copy and the instructions in Claude's, so one pass has to carry
  // changes in both directions.
  put(home_ / ".codex/skills/tidy/SKILL.md", "Tidy harder.\n");
  put(home_ / ".claude/CLAUDE.md", "Be terse.\n");
  auto out = pass(at(40));
  EXPECT_EQ(out.check.state, AiSetupCheckState::Ok) << *out.check.detail;
  // The two files written are Claude's SKILL.md and Codex's AGENTS.md; the edited sources already
  // hold the new text. The count of tracked items is 1 although a document is stored too, so it
  // covers assets only.
  EXPECT_EQ(out.check.detail,
            "1 items tracked; captured: skill tidy (from codex), global instructions (from Claude Code); 2 files written");
  ASSERT_EQ(out.asset_records.size(), 1u);
  ASSERT_TRUE(out.document);
  EXPECT_EQ(slurp(home_ / ".claude/skills/tidy/SKILL.md"), "Tidy harder.\n");
  EXPECT_EQ(slurp(home_ / ".codex/AGENTS.md"), "Be terse.\n");
  // The sources now count as written by the sync: the next pass is idle.
  auto next = pass(at(80));
  EXPECT_TRUE(next.quiet) << *next.check.detail;
}

TEST_F(SyncPass, AReceiveOnlyNodeLeavesAnEditAloneAndListsIt) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  // A receiving node still writes stored records out; the flag only stops it from taking edits.
  pass(at(0), false);
  const auto file = home_ / ".claude/agents/helper.md";
  put(file, "Mine.\n");
  auto out = pass(at(40), false);
  EXPECT_EQ(out.check.detail, "1 items tracked; needs review in Agent Docs: agent helper for claude: edited on this node, which only receives");
  // An item waiting for review does not stop a pass from being quiet, since nothing was written or
  // stored.
  EXPECT_TRUE(out.quiet);
  EXPECT_EQ(slurp(file), "Mine.\n");
  // The store keeps its own text as well: the edit is neither captured nor overwritten.
  EXPECT_EQ(reread(a).files.at(0).content, "Help.\n");
}

TEST_F(SyncPass, AnOutdatedEditIsKeptAsACopyThenOverwritten) {
  auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  pass(at(0));
  const auto file = home_ / ".claude/agents/helper.md";
  put(file, "Mine.\n");
  age(file, -7200);  // older than the record's change below
  a.files[0].content = "Help more.\n";
  // Makes the record two hours newer than the file, and its text is no longer the one last
  // written, so the edit counts as outdated instead of being captured.
  a.updated_at = at(0);
  ASSERT_TRUE(db::save_agent_asset(*db_, a));
  auto out = pass(at(40));
  EXPECT_EQ(out.check.detail, "1 items tracked; 1 files written");
  EXPECT_EQ(slurp(file), "Help more.\n");
  // The overwritten text survives here, at its path relative to the home.
  EXPECT_EQ(slurp(home_ / ".wendro/agent-sync/replaced/.claude/agents/helper.md"), "Mine.\n");
}

TEST_F(SyncPass, AnEditOutsideTheHomeIsNeverOverwritten) {
  const auto config = tmp_ / "claude-config";
  fs::create_directories(config);
  // Points Claude's folder at a sibling of the home, and has to be set before the first pass so
  // that the agent is written there.
  ctx_.files.env = {{"CLAUDE_CONFIG_DIR", config.string()}};
  auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  pass(at(0));
  const auto file = config / "agents/helper.md";
  // Proves the override took effect; otherwise the edit below would create a file the sync knows
  // nothing about.
  ASSERT_EQ(slurp(file), "Help.\n");
  put(file, "Mine.\n");
  age(file, -7200);
  a.files[0].content = "Help more.\n";
  a.updated_at = at(0);
  ASSERT_TRUE(db::save_agent_asset(*db_, a));
  auto out = pass(at(40));
  // Texts and ages are those of the previous test, where the file was overwritten. Here no copy
  // can be kept, and that alone turns the overwrite into a review.
  EXPECT_EQ(out.check.detail,
            "1 items tracked; needs review in Agent Docs: agent helper for claude: outside the home, so no copy can be kept");
  EXPECT_EQ(slurp(file), "Mine.\n");
}

TEST_F(SyncPass, AFailedStoreIsAnErrorWhileTheRestOfThePassRuns) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  pass(at(0));
  // Stored after the first pass, so its file is still to be written, and before the triggers,
  // which would refuse the insert.
  const auto b = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude"});
  put(home_ / ".claude/agents/helper.md", "Mine.\n");
  // The store refuses every asset write from here on.
  db::testing::RawDb raw(tmp_ / "data.sqlite3");
  // Updates and inserts are both refused, so the store fails whichever statement it uses.
  raw.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON agent_assets BEGIN SELECT RAISE(ABORT, 'refused'); END");
  raw.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON agent_assets BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto out = pass(at(40));
  EXPECT_EQ(out.check.state, AiSetupCheckState::Error);
  EXPECT_TRUE(out.asset_records.empty());
  // The one file written is the new skill's, which shows that a failed capture does not end the
  // pass. The trigger's own message comes through at the end of the error.
  EXPECT_EQ(out.check.detail, "2 items tracked; 1 files written; errors: agent helper: failed to upsert agent asset: refused");
  EXPECT_TRUE(fs::exists(home_ / ".claude/skills/tidy/SKILL.md"));
}

class SyncGate : public SyncPass {
 protected:
  AgentSyncOutcome gated(Timestamp now, bool two_way = true) { return sync_with_cache(*db_, ctx_, pending_, cache_, now, two_way); }
  // Empty until a quiet pass over files that are old enough has been kept; it has to outlive the
  // call for the next one to be answered from it.
  std::optional<AgentSyncCache> cache_;
};

TEST_F(SyncGate, AnUnchangedHomeIsAnsweredFromTheLastQuietPass) {
  stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude"});
  EXPECT_FALSE(gated(at(0)).unchanged);   // writes the skill: not cached
  EXPECT_FALSE(gated(at(10)).unchanged);  // quiet, but the file is ten seconds old
  EXPECT_FALSE(cache_);
  auto quiet = gated(at(60));
  EXPECT_FALSE(quiet.unchanged);
  EXPECT_TRUE(quiet.quiet);
  ASSERT_TRUE(cache_);
  auto cached = gated(at(61));
  EXPECT_TRUE(cached.unchanged);
  // An answer from the cache is marked unchanged, not quiet, so the two flags tell a skipped pass
  // from a real one that found nothing to do.
  EXPECT_FALSE(cached.quiet);
  EXPECT_EQ(cached.check.detail, "1 items tracked");

  // Any file of a tool's asset folder, or the mode, changes the fingerprint.
  put(home_ / ".claude/skills/tidy/extra.md", "x");
  auto taken = gated(at(100));
  EXPECT_FALSE(taken.unchanged);
  EXPECT_EQ(taken.check.detail, "1 items tracked; captured: skill tidy (from claude)");
  EXPECT_FALSE(gated(at(120)).unchanged);  // a pass that captured is never cached
  // The real pass at 120 was quiet and was cached, so one second later the cache answers.
  EXPECT_TRUE(gated(at(121)).unchanged);
  // The files are the same, but an answer made for a two-way node does not serve one that only
  // receives; this pass caches its own, used on the next line.
  EXPECT_FALSE(gated(at(122), false).unchanged);
  EXPECT_TRUE(gated(at(123), false).unchanged);
}

TEST_F(SyncGate, APendingDeletionKeepsEveryCallARealPass) {
  stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude"});
  gated(at(0));
  fs::remove_all(home_ / ".claude/skills/tidy");
  // Removing the skill has just changed the modification time of its parent folder, so that time
  // is set back two minutes.
  age(home_ / ".claude/skills", -120);
  EXPECT_FALSE(gated(at(40)).unchanged);
  // The missing skill is only noted at second 40, not deleted yet. While it is noted nothing may
  // be cached, or later calls would be answered from the cache and never carry the deletion out.
  EXPECT_FALSE(pending_.empty());
  EXPECT_FALSE(gated(at(41)).unchanged);
  EXPECT_FALSE(cache_);
  // Sixty seconds after it was first noted the deletion goes through, and the skill leaves the
  // tracked count.
  auto gone = gated(at(100));
  EXPECT_EQ(gone.check.detail, "0 items tracked; deleted: skill tidy");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
