// Role prompt paths and edits as the roster editor saves them.

#include <gtest/gtest.h>

#include "daemon/factory/company/role_prompts.hpp"

namespace wendro::factory {
namespace {

// Checks how role prompts typed in the roster editor become files of the company repository. Paths
// are tested first, then check_role_prompt_edits normalises and merges the texts,
// check_role_prompt_sources compares them with the files already there, and resolve_role_prompts
// gives the final text for each path.
CompanyEmployeeEdit employee(std::string name, std::string role, std::optional<std::string> text) {
  CompanyEmployeeEdit e;
  // Copies the name before the next line moves it away, so these two lines must keep their order.
  e.id = name;
  e.name = std::move(name);
  e.role = std::move(role);
  e.role_text = std::move(text);
  return e;
}

TEST(RolePrompts, Paths) {
  EXPECT_TRUE(is_company_markdown_path("roles/dev.md"));
  for (const char* no : {"roles/.hidden/dev.md", "roles/dev.txt", "roles//dev.md", "../dev.md", "roles\\dev.md"})
    EXPECT_FALSE(is_company_markdown_path(no)) << no;
  // This file is editable although it is no markdown and lies under a hidden directory.
  EXPECT_TRUE(is_editable_factory_file(".wendro/company/company.toml"));
  EXPECT_FALSE(is_editable_factory_file(".wendro/.secret/x"));
  EXPECT_TRUE(is_editable_factory_file("docs/readme.md"));
  EXPECT_FALSE(is_editable_factory_file("docs/readme.txt"));
}

TEST(RolePrompts, Edits) {
  auto edits = check_role_prompt_edits({employee("Dev", " roles/dev.md ", "Write code.\r\n\r\n"),
                                        employee("Dev2", "roles/dev.md", "Write code.\n"), employee("QA", "roles/qa.md", std::nullopt)});
  ASSERT_TRUE(edits) << edits.error().to_string();
  // The path is trimmed, CRLF becomes LF and trailing blank lines shrink to one newline. Both
  // texts are then equal, so the shared file gives one edit, and QA without a text gives none.
  EXPECT_EQ(*edits, (std::vector<RolePromptEdit>{{"roles/dev.md", "Write code.\n"}}));
  EXPECT_EQ(check_role_prompt_edits({employee("Dev", "roles/dev.md", "a"), employee("Dev2", "roles/dev.md", "b")}).error().to_string(),
            "two employees share roles/dev.md with different text");
  EXPECT_EQ(check_role_prompt_edits({employee("Dev", "roles/dev.md", "\n\n \n")}).error().to_string(),
            "the role prompt of 'Dev' is empty");
  // The closing newline counts: 19999 bytes plus one is exactly the limit of 20000, while 20000
  // typed bytes make 20001.
  EXPECT_TRUE(check_role_prompt_edits({employee("Dev", "roles/dev.md", std::string(19999, 'x'))}));
  EXPECT_EQ(check_role_prompt_edits({employee("Dev", "roles/dev.md", std::string(20000, 'x'))}).error().to_string(),
            "the role prompt of 'Dev' is longer than 20000 bytes");
  EXPECT_TRUE(check_role_prompt_edits({employee("Dev", ".roles/dev.md", "a")}).error().to_string().starts_with(
      "the role prompt of 'Dev' must be a .md file in the company repository"));

  EXPECT_EQ(check_role_prompt_sources({employee("QA", "roles/qa.md", std::nullopt)}, {}).error().to_string(),
            "roles/qa.md does not exist yet; write the role prompt of 'QA'");
  // A source present with nullopt is a file too long to load, unlike a path absent from the map,
  // which does not exist. New text does not lift the refusal.
  EXPECT_EQ(check_role_prompt_sources({employee("QA", "roles/qa.md", "x")}, {{"roles/qa.md", std::nullopt}}).error().to_string(),
            "roles/qa.md is too long to edit in the app; edit it in the company repository");

  auto resolved = resolve_role_prompts({employee("Dev", "roles/dev.md", "new"), employee("QA", "roles/qa.md", std::nullopt)},
                                       {{"roles/qa.md", "qa text\n"}});
  ASSERT_TRUE(resolved);
  // Text from the editor wins and gains its newline; an employee without text takes the file's
  // content.
  EXPECT_EQ(resolved->at("roles/dev.md"), "new\n");
  EXPECT_EQ(resolved->at("roles/qa.md"), "qa text\n");
  EXPECT_EQ(resolve_role_prompts({employee("QA", "roles/qa.md", std::nullopt)}, {}).error().to_string(),
            "write the role prompt of 'QA'");
}

}  // namespace
}  // namespace wendro::factory
