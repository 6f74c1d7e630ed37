// The Files tab's rules: writable paths, file kinds, the saved text's form and checks, and the
// revision a save must still match.

#include <gtest/gtest.h>

#include "daemon/factory/rules/file_rules.hpp"

namespace wendro::factory {
namespace {

// Rules for editing a project's factory files are checked as functions of path and text, without
// touching the disk. A path is first judged writable and given a kind; the kind then decides how
// the text is checked. Line ends and trailing blanks are brought to one form, and a comparison of
// revisions guards against overwriting a newer file.
TEST(FileRules, WritablePathsAndKinds) {
  for (const char* yes : {"AGENTS.md", "CLAUDE.md", ".wendro/factory/factory.toml", ".claude/agents/reviewer.md", ".wendro/x"})
    EXPECT_TRUE(files_tab_can_write(yes)) << yes;
  // Agent files are taken only directly in their folder, and being in `.wendro` is not enough for
  // chat files or hidden folders.
  for (const char* no : {".claude/agents/x/y.md", ".wendro/chat-files/a.txt", ".wendro/.hidden/x", "docs/README.md", "../x",
                         "/etc/x", "a b.md", "", "README.md"})
    EXPECT_FALSE(files_tab_can_write(no)) << no;
  EXPECT_FALSE(is_plain_relative_path("a//b"));
  EXPECT_FALSE(is_plain_relative_path("a\\b"));
  EXPECT_EQ(factory_file_kind(".wendro/company/company.toml"), FactoryFileKind::Roster);
  // The folder counts as well as the name: a `factory.toml` under `company` holds organisation
  // rules.
  EXPECT_EQ(factory_file_kind(".wendro/company/factory.toml"), FactoryFileKind::OrgRules);
  EXPECT_EQ(factory_file_kind("roles/tester.md"), FactoryFileKind::Role);
  EXPECT_EQ(factory_file_kind(".wendro/notes/readme.md"), FactoryFileKind::Other);
  EXPECT_EQ(factory_file_kind(".claude/agents/a.md"), FactoryFileKind::Agent);
  EXPECT_EQ(factory_file_kind("AGENTS.md"), FactoryFileKind::Instructions);
}

TEST(FileRules, SavedText) {
  EXPECT_EQ(normalize_file_text("a\r\nb  \n\n"), "a\nb\n");
  // Text of blanks only still ends as a single newline, not as an empty file.
  EXPECT_EQ(normalize_file_text(" \n "), "\n");
  const std::string path = ".wendro/factory/factory.toml";
  // The open comment keeps the padding valid TOML, so size is all that is tested: exactly 262144
  // bytes pass and one more is refused.
  std::string big = "max_usd = 2\n#";
  big += std::string(262144 - big.size(), 'x');
  EXPECT_TRUE(check_file_content(path, FactoryFileKind::Rules, big));
  EXPECT_EQ(check_file_content(path, FactoryFileKind::Rules, big + "x").error().to_string(),
            ".wendro/factory/factory.toml is longer than 262144 bytes");
  EXPECT_EQ(check_file_content(path, FactoryFileKind::Rules, "max_usd = 0\n").error().to_string(),
            "invalid .wendro/factory/factory.toml: .wendro/factory/factory.toml: `max_usd` must be a positive amount");
  EXPECT_TRUE(check_file_content(".wendro/factory/risk.toml", FactoryFileKind::Risk, "[[rule]\n")
                  .error()
                  .to_string()
                  .starts_with("invalid .wendro/factory/risk.toml: "));
  // This would not parse as TOML, but a role file is not checked as such.
  EXPECT_TRUE(check_file_content("roles/a.md", FactoryFileKind::Role, "anything = ="));

  // Two missing revisions match, as for a file that does not exist yet. A revision on one side
  // only counts as a change, whichever side it is.
  EXPECT_TRUE(check_revision_unchanged("a", std::nullopt, std::nullopt));
  EXPECT_TRUE(check_revision_unchanged("a", std::string("abc"), std::string("abc")));
  EXPECT_EQ(check_revision_unchanged("a.md", std::nullopt, std::string("abc")).error().to_string(),
            "a.md changed since you opened it; reload it and edit again");
  EXPECT_FALSE(check_revision_unchanged("a.md", std::string("abc"), std::nullopt));
}

}  // namespace
}  // namespace wendro::factory
