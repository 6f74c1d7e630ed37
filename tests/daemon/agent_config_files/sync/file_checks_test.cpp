// The sync's decisions for one file or asset: when an edit is taken, when a copy is rewritten,
// when it waits, when an asset counts as deleted; whether a text reads back into a template;
// the copy kept before an overwrite; and the text and time rules they share.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/sync/file_checks.hpp"
#include "tests/daemon/agent_config_files/sync/sync_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

using testing::SyncHome;
namespace fs = std::filesystem;

// Judges single files against stored records without running a pass. A test stores a record dated
// an hour back, writes it out so that its files are logged as the daemon's own, then changes the
// disk or the record and asks for a verdict at a chosen second. Instruction files go straight to
// the classifier with a fresh status, while assets go through a helper that scans the home again
// on each call. The write-out has to come before the edit, because verdicts depend on what the
// daemon last wrote. The last tests check the read-back, copy-keeping, text and time helpers
// directly.
class FileChecks : public SyncHome {
 protected:
  // Computes the status again from the document passed in, so a change to its shared text counts
  // here even when it was never stored.
  AgentDocTargetStatus claude_status(const AgentDocRecord& doc) {
    for (auto& s : list_agent_doc_statuses(*db_, ctx_.files, doc))
      if (s.key == "claude") return s;
    ADD_FAILURE() << "no claude target";
    return {};
  }
  AgentAssetStatusItem application(const AgentAssetRecord& a, std::string_view tool) {
    for (auto& item : list_agent_asset_statuses(*db_, ctx_.files, {a}))
      if (item.provider == tool) return item;
    ADD_FAILURE() << "no application for " << tool;
    return {};
  }
  // Returns a pointer into the caller's list, valid only while that list is unchanged, or null
  // when the tool has no current copy. Legacy copies are passed over even when kind, name and tool
  // match.
  const DiscoveredAgentAsset* copy_of(const std::vector<DiscoveredAgentAsset>& found, const AgentAssetRecord& a, std::string_view tool) {
    for (const auto& c : found)
      if (c.kind == a.kind && c.name == a.name && c.provider == tool && !c.legacy) return &c;
    return nullptr;
  }
  // Scans the disk first, so edits made just before the call are seen. With no copy on disk both
  // the copy and its latest time are empty, which is the input a deletion is judged from.
  FileVerdict verdict(const AgentAssetRecord& a, std::string_view tool, Timestamp now) {
    found_ = discover_agent_assets(ctx_.files);
    const auto app = application(a, tool);
    const auto* copy = copy_of(found_, a, tool);
    const auto latest = copy ? latest_file_time(ctx_.files, *copy, app.files) : std::nullopt;
    return classify_asset(*db_, ctx_.files, a, app, copy, latest, now);
  }
  // A member rather than a local, because the copy handed to the classifier points into it; the
  // next verdict replaces the contents and ends such pointers.
  std::vector<DiscoveredAgentAsset> found_;
};

TEST_F(FileChecks, AnEditedInstructionFileWaitsThenIsTakenOrRewritten) {
  auto doc = stored_doc("Be brief.\n", {target("claude")});
  write_out(doc);
  const auto file = home_ / ".claude/CLAUDE.md";
  put(file, "Be terse.\n");
  // The file was written just now, so its age is about the number given to at(): it still waits at
  // 10 seconds and is taken at 31.
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(10)).kind, VerdictKind::TooFresh);
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(31)).kind, VerdictKind::Capture);

  // Older than the document, but the daemon's last write is the current text: still an edit.
  age(file, -7200);
  const auto taken = classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(0));
  EXPECT_EQ(taken.kind, VerdictKind::Capture);
  ASSERT_TRUE(taken.modified);
  // The verdict reports the file's own time as it stands: 7200 seconds back, against 3600 for the
  // document.
  EXPECT_LT(*taken.modified, doc.updated_at);

  // The document changed after the write, and the file is older than the change: rewrite it.
  doc.shared = "Be kind.\n";
  // Only the record in memory changed, yet the daemon's last write, "Be brief.", is no longer its
  // text. Now the times decide: 7200 seconds back loses to 3600.
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(0)).kind, VerdictKind::Outdated);
  // Newer than the document: the edit wins.
  age(file, -60);
  // Same texts as before, but the file is now 60 seconds old against the document's 3600.
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(0)).kind, VerdictKind::Capture);

  // A file in step, or a link, is never judged.
  put(file, "Be kind.\n");
  // Writing resets the modification time, so the ageing has to follow it; at 60 seconds old,
  // freshness cannot be why nothing is done.
  age(file, -60);
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(0)).kind, VerdictKind::Nothing);
  // The regular file must go first, since a symlink cannot be created over an existing path.
  fs::remove(file);
  put(home_ / "elsewhere.md", "Linked.\n");
  fs::create_symlink(home_ / "elsewhere.md", file);
  // The linked text differs from the document and is a minute old, so only its being a link
  // explains the verdict.
  EXPECT_EQ(classify_instruction_file(*db_, ctx_.files, doc, claude_status(doc), at(60)).kind, VerdictKind::Nothing);
}

TEST_F(FileChecks, AnAssetGoneEverywhereIsDeletedOnlyWhenEveryFileWasOurs) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n"), text("notes.md", "n\n")}, {"claude"});
  write_out(a);
  fs::remove_all(home_ / ".claude/skills/tidy");
  // Both files were logged by the write-out, so their absence can be read as the user's deletion.
  EXPECT_EQ(verdict(a, "claude", at(0)).kind, VerdictKind::Deleted);

  // One file the daemon never wrote: its removal says nothing.
  ASSERT_TRUE(db::forget_applied_file(*db_, "user", "ann", (home_ / ".claude/skills/tidy/notes.md").string()));
  // SKILL.md is still logged as written and only notes.md is not: one unlogged file out of two is
  // enough to withhold the deletion.
  EXPECT_EQ(verdict(a, "claude", at(0)).kind, VerdictKind::Nothing);
}

TEST_F(FileChecks, AFileAddedToASkillMakesItAnEdit) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude"});
  write_out(a);
  EXPECT_EQ(verdict(a, "claude", at(60)).kind, VerdictKind::Nothing);
  // SKILL.md still matches the record, so the extra file alone turns the verdict from nothing into
  // an edit.
  put(home_ / ".claude/skills/tidy/extra.md", "More.\n");
  EXPECT_EQ(verdict(a, "claude", at(10)).kind, VerdictKind::TooFresh);
  EXPECT_EQ(verdict(a, "claude", at(40)).kind, VerdictKind::Capture);
}

TEST_F(FileChecks, AnEditInAFormatThatDropsFieldsGoesToReview) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "---\ndescription: Helps\n---\nHelp.\n")},
                        {"claude", "opencode"});
  write_out(a);
  put(home_ / ".claude/agents/helper.md", "---\ndescription: Helps\n---\nHelp more.\n");
  // Same edit to the body as in the Claude copy. This one also carries a mode line that the
  // record's own front matter lacks.
  put(home_ / ".config/opencode/agents/helper.md", "---\ndescription: Helps\nmode: subagent\n---\nHelp more.\n");
  EXPECT_EQ(verdict(a, "claude", at(40)).kind, VerdictKind::Capture);
  // The two copies are judged separately: the edit can be captured from Claude, but from opencode
  // it needs a person to decide.
  const auto review = verdict(a, "opencode", at(40));
  EXPECT_EQ(review.kind, VerdictKind::Review);
  EXPECT_EQ(review.reason, "edited in opencode, whose format drops fields");
}

TEST_F(FileChecks, ReadBackIntoATemplate) {
  // Whether a variable can be read back depends on its value: the two paths are accepted below,
  // while "abc" is refused.
  ctx_.files.context.vars = {{"short", "abc"}, {"drive", "C:\\work"}, {"repo", "/srv/repo"}};
  const auto& claude = *agent_tool_by_name("claude");
  const auto& windsurf = *agent_tool_by_name("windsurf");
  struct Case {
    std::string_view text;
    const CodingToolRow* tool;
    bool skill;
    // Empty when the text may be read back into the template.
    std::optional<std::string> refusal;
  } cases[] = {
      {"In {{wendro:home}} and {{wendro:repo}}", &claude, false, std::nullopt},
      {"On {{wendro:drive}}", &claude, false, std::nullopt},
      {"Call {{wendro:short}}", &claude, false, "uses the {{wendro:short}} variable"},
      {"Run {{wendro:skill_dir}}/x", &claude, true, std::nullopt},
      {"Run {{wendro:skill_dir}}/x", &claude, false, "uses the {{wendro:skill_dir}} variable"},
      {"{{wendro:provider_home}}", &claude, false, std::nullopt},
      {"{{wendro:provider_home}}", &windsurf, false, "uses the {{wendro:provider_home}} variable"},
      {"{{wendro:unknown}}", &claude, false, "uses the {{wendro:unknown}} variable"},
      {"a\n<!-- wendro:if provider=claude -->\nb\n<!-- wendro:end -->\n{{wendro:short}}", &claude, false, "uses wendro:if blocks"},
  };
  // The last case holds both a conditional block and a refused variable; the block is the reason
  // reported.
  for (const auto& c : cases) EXPECT_EQ(check_readback(ctx_.files, c.text, *c.tool, c.skill), c.refusal) << c.text;
}

TEST_F(FileChecks, AReplacedFileIsKeptBelowTheHomeUpToOneMebibyte) {
  const auto file = home_ / ".claude/agents/x.md";
  put(file, std::string(1'048'576, 'a'));
  // An empty result means there is nothing against overwriting. Exactly 1,048,576 bytes (1024 *
  // 1024) is still kept, and one byte more is refused below.
  EXPECT_EQ(keep_replaced_copy(ctx_.files, file), std::nullopt);
  // The kept copy repeats the file's path relative to the home, so files of the same name from
  // different folders do not collide.
  EXPECT_EQ(fs::file_size(home_ / ".wendro/agent-sync/replaced/.claude/agents/x.md"), 1'048'576u);
  put(file, std::string(1'048'577, 'a'));
  EXPECT_EQ(keep_replaced_copy(ctx_.files, file), "too large to keep a copy");
  // A missing file leaves nothing to lose, so it gives no refusal either.
  EXPECT_EQ(keep_replaced_copy(ctx_.files, home_ / ".claude/agents/none.md"), std::nullopt);
  put(tmp_ / "outside/AGENTS.md", "x");
  EXPECT_EQ(keep_replaced_copy(ctx_.files, tmp_ / "outside/AGENTS.md"), "outside the home, so no copy can be kept");
}

TEST(SyncTextRules, LineEndingsAndLaterTimes) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {{"a\r\nb\r\n", "a\nb\n", true}, {"a\nb", "a\r\nb", true}, {"a\rb", "a\nb", false},
               {"a\r\n", "a\n\n", false},    {"", "", true},           {"a\r\n", "a\r\n", true}};
  // Only the pair \r\n equals \n. A lone \r stays different, and \r\n counts as one line end, not
  // two, which is why "a\r\n" and "a\n\n" differ.
  for (const auto& c : cases) EXPECT_EQ(same_text_ignoring_crlf(c.a, c.b), c.same) << c.a << "|" << c.b;

  const Timestamp t(100, 0);
  // The result is the later of the first time and the second plus 1 ms: 50.001 s is before 100 s,
  // so the first is returned unchanged.
  EXPECT_EQ(later_of_plus_1ms(t, Timestamp(50, 0)), t);
  EXPECT_EQ(later_of_plus_1ms(t, Timestamp(100, 0)), Timestamp(100, 1'000'000));
  // Carried into the seconds.
  EXPECT_EQ(later_of_plus_1ms(t, Timestamp(99, 999'500'000)), Timestamp(100, 500'000));
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
