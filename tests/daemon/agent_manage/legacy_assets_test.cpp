// Asset files of the former layout made into asset records: where each file belonged, the
// tool-specific forms turned into the common one, one record per asset with the newest tool's
// copy, and what cannot be placed left out.

#include <gtest/gtest.h>

#include "daemon/agent/config/legacy_assets.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

Timestamp at(std::int64_t ms) { return Timestamp::from_unix_ms(ms); }

// Creation is set 5 ms before the update time, so the default of 10 gives created 5 and updated
// 10. Tests that care which copy is newest pass their own update time.
LegacyAssetRow row(std::string path, std::string content, AgentAssetKind kind, std::int64_t updated = 10,
                   AgentDocScope scope = {AgentDocScope::User{}}) {
  return {.rel_path = std::move(path), .content = std::move(content), .scope = scope, .kind = kind,
          .created_at = at(updated - 5), .updated_at = at(updated)};
}

TEST(LegacyAssets, FileNamesAndToolForms) {
  // One extension is taken off per name: ".agent.md" goes as a whole, while "x.md.toml" loses just
  // ".toml" and stays "x.md". An ending outside the known ones, such as ".txt", is part of the
  // name, and a bare ".md" leaves an empty name.
  const std::pair<const char*, const char*> names[] = {
      {"x.agent.md", "x"}, {"x.md", "x"}, {"x.toml", "x"}, {"x.txt", "x.txt"}, {".md", ""}, {"x.md.toml", "x.md"}};
  for (const auto& [in, out] : names) EXPECT_EQ(strip_asset_file_extension(in), out) << in;

  // With the flag set, the name passed in becomes the first front matter line and the "mode" line
  // is dropped. With it unset the text comes back untouched.
  EXPECT_EQ(convert_legacy_opencode_agent("---\ndescription: Reviews\nmode: subagent\n---\nBody\n", true, "review"),
            "---\nname: review\ndescription: Reviews\n---\nBody\n");
  EXPECT_EQ(convert_legacy_opencode_agent("as is", false, "x"), "as is");

  auto gemini = read_gemini_command("description = \"Ship it\"\nprompt = \"Release {{args}} now\"\n", true);
  ASSERT_TRUE(gemini) << gemini.error().to_string();
  // The description moves into front matter, the prompt becomes the body, and the argument
  // placeholder changes to the common form.
  EXPECT_EQ(*gemini, "---\ndescription: Ship it\n---\nRelease $ARGUMENTS now");
  // TOML that does not parse and TOML that parses but lacks a prompt give different errors.
  EXPECT_EQ(read_gemini_command("prompt = [", true).error().to_string(), "invalid Gemini command TOML");
  EXPECT_EQ(read_gemini_command("description = \"x\"", true).error().to_string(), "Gemini command has no prompt");
}

TEST(LegacyAssets, OneRecordPerAssetWithTheNewestCopy) {
  const Uuid project = Uuid::v4();
  // Nine rows become four records. The broken TOML, the skill file without a folder of its own and
  // the file under an unknown root are left out without failing the others.
  const auto records = migrate_legacy_agent_assets({
      row(".claude/skills/review/SKILL.md", "old text", AgentAssetKind::Skill, 10),
      row(".claude/skills/review/notes/tips.md", "tips", AgentAssetKind::Skill, 30),
      row(".codex/skills/review/SKILL.md", "new text", AgentAssetKind::Skill, 20),
      row(".gemini/commands/ship.toml", "prompt = \"go {{args}}\"", AgentAssetKind::Command, 10),
      row(".gemini/commands/broken.toml", "prompt = [", AgentAssetKind::Command),
      row(".claude/skills/loose.md", "no folder", AgentAssetKind::Skill),
      row("elsewhere/skills/x/SKILL.md", "unknown root", AgentAssetKind::Skill),
      row(".opencode/agent/helper.md", "---\nname: Helper\n---\nHelp.", AgentAssetKind::Agent, 10,
          {AgentDocScope::Project{project}}),
      row(".claude/agents/helper.md", "user scope", AgentAssetKind::Agent, 10),
  });
  ASSERT_EQ(records.size(), 4u);
  // Keys read "kind:name", with "@p" added for any scope but the user's, so the two helpers do not
  // collide. The values point into `records`, which has to outlive the map.
  std::map<std::string, const AgentAssetRecord*> by;
  for (const auto& r : records)
    by[std::string(rec::enum_name(r.kind)) + ":" + r.name + (std::holds_alternative<AgentDocScope::User>(r.scope.v) ? "" : "@p")] = &r;
  ASSERT_TRUE(by.count("skill:review"));
  const auto& review = *by["skill:review"];
  // Both tools stay listed as providers although the files of just one copy are kept.
  EXPECT_EQ(review.providers, (std::vector<std::string>{"claude", "codex"}));
  // claude's copy (updated 30 by its tips file) is the newest; its two files are kept.
  ASSERT_EQ(review.files.size(), 2u);
  EXPECT_EQ(review.files[0].path, "SKILL.md");
  EXPECT_EQ(review.files[0].content, "old text");
  EXPECT_EQ(review.files[1].path, "notes/tips.md");
  // The earliest creation of all copies: the claude SKILL.md row was updated at 10, so created at
  // 5; the codex one gives 15 and the tips file 25.
  EXPECT_EQ(review.created_at, at(5));
  EXPECT_EQ(review.updated_at, at(30));
  // The id is derived from scope, kind and name, so converting the same asset again gives the same
  // id.
  EXPECT_EQ(review.id, agent_asset_key(review.scope, AgentAssetKind::Skill, "review"));

  ASSERT_TRUE(by.count("command:ship"));
  EXPECT_EQ(by["command:ship"]->files[0].path, "ship.md");
  // The TOML had no description, so no front matter is written before the body.
  EXPECT_EQ(by["command:ship"]->files[0].content, "go $ARGUMENTS");
  ASSERT_TRUE(by.count("agent:helper@p"));
  EXPECT_EQ(by["agent:helper@p"]->files[0].content, "---\nname: Helper\n---\nHelp.");
  ASSERT_TRUE(by.count("agent:helper")) << "the same name in another scope is another asset";
}

TEST(LegacyAssets, TheStoreConverterWritesRows) {
  const Uuid project = Uuid::v4();
  // This entry point takes project and kind as plain text and returns rows whose `record` column
  // holds the whole asset record as text.
  auto rows = convert_legacy_asset_rows({{.project_id = project.to_string(), .kind = "command", .rel_path = ".cursor/commands/fix.md",
                                          .content = "Fix it", .created_at = at(1), .updated_at = at(2)}});
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].project_id, project.to_string());
  EXPECT_EQ((*rows)[0].kind, "command");
  EXPECT_EQ((*rows)[0].name, "fix");
  auto record = rec::read_text<AgentAssetRecord>((*rows)[0].record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->providers, std::vector<std::string>{"cursor"});
  // This row fails the call as a whole, unlike the files above that were just left out.
  EXPECT_FALSE(convert_legacy_asset_rows({{.project_id = "nope", .kind = "command", .rel_path = "x"}}));
}

}  // namespace
}  // namespace wendro::daemon::agent
