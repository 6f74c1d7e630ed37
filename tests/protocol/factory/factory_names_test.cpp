// The factory's account and stage names and the empty project change.

#include <gtest/gtest.h>

#include <string>

#include "protocol/factory/factory_names.hpp"

namespace wendro {
namespace {

// Checks the naming rules as plain functions over strings, mostly by tables of accepted and
// refused names. factory_user_name_for builds an account name that is_factory_user_name must
// accept, so the two have to change together. The last test covers when a project change counts as
// empty.
TEST(FactoryNames, AccountNames) {
  struct Case {
    std::string name;
    bool factory;
  };
  // After the prefix and its hyphen come 1 to 16 lowercase letters, digits or hyphens, with no
  // hyphen at either end. The bare name without a suffix is valid too.
  const Case cases[] = {
      {"wendro-factory", true},
      {"wendro-factory-a1", true},
      {"wendro-factory-a-b", true},
      {"wendro-factory-" + std::string(16, 'z'), true},
      {"wendro-factory-", false},
      {"wendro-factory--a", false},
      {"wendro-factory-a-", false},
      {"wendro-factory-Ab", false},
      {"wendro-factory-" + std::string(17, 'z'), false},
      {"wendro-factory-a_b", false},
      {"wendro-factoryx", false},
      {"Wendro-factory", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_factory_user_name(c.name), c.factory) << c.name;
}

TEST(FactoryNames, ProfileNamesBecomeAccountNames) {
  // Surrounding white space is trimmed and capitals are lowered before the prefix is added.
  EXPECT_EQ(factory_user_name_for("  Web-Team7\t"), "wendro-factory-web-team7");
  EXPECT_EQ(factory_user_name_for("\u00a0ops\u3000"), "wendro-factory-ops");  // Unicode white space
  EXPECT_EQ(factory_user_name_for(std::string(16, 'a')), "wendro-factory-" + std::string(16, 'a'));
  // Other characters are not repaired: an inner space, an accent, an outer hyphen or a seventeenth
  // character gives no name at all.
  for (std::string bad : {std::string(17, 'a'), std::string("   "), std::string(""), std::string("-a"),
                          std::string("a-"), std::string("a b"), std::string("caf\u00e9")})
    EXPECT_EQ(factory_user_name_for(bad), std::nullopt) << bad;
  // Whatever it makes is an account name.
  for (const char* p : {"x", "A-1", " qq "}) EXPECT_TRUE(is_factory_user_name(*factory_user_name_for(p))) << p;
}

TEST(FactoryNames, StageNames) {
  // Built-in names are reserved, so each one must be refused as a custom stage even though its
  // spelling fits.
  for (const char* b : {"ci", "plan", "test", "check", "review", "evidence", "holdouts"}) {
    EXPECT_TRUE(is_builtin_stage_name(b)) << b;
    EXPECT_FALSE(is_valid_custom_stage_name(b)) << b;
  }
  EXPECT_FALSE(is_builtin_stage_name("CI"));
  struct Case {
    std::string name;
    bool valid;
  };
  // A custom name starts with a lowercase letter and has at most 40 characters; underscores and
  // accented letters are refused.
  const Case cases[] = {
      {"lint", true},         {"a", true},           {std::string(40, 'a'), true}, {"load-test2", true},
      {std::string(41, 'a'), false}, {"", false},    {"2fast", false},             {"-x", false},
      {"Lint", false},        {"lint_x", false},     {"l\u00e9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_custom_stage_name(c.name), c.valid) << c.name;
}

TEST(FactoryNames, AProjectChangeIsEmptyOnlyWhenItNamesNothing) {
  EXPECT_TRUE(factory_project_patch_is_empty({}));
  FactoryProjectPatch named;
  named.paused = false;  // a value that is the default still names the setting
  EXPECT_FALSE(factory_project_patch_is_empty(named));
  FactoryProjectPatch cleared;
  // Clearing a setting is a change in itself, distinct from leaving the field unset.
  cleared.wendro_project_id = rec::Patch<Uuid>::clear();
  EXPECT_FALSE(factory_project_patch_is_empty(cleared));
  FactoryProjectPatch risk;
  // Empty text still counts as a value given.
  risk.risk_toml = "";
  EXPECT_FALSE(factory_project_patch_is_empty(risk));
}

}  // namespace
}  // namespace wendro
