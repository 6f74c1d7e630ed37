// The environment of a program run as another account: the account's own, the product
// variables and the pass-through names of the caller, nothing else of the caller's.

#include <gtest/gtest.h>

#include "runas/environment.hpp"

namespace wendro::runas {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;
using Entries = std::vector<std::string>;

// Runs merge_environment on an account's entries and a caller's variables and checks the exact
// list that results, then checks the two name helpers on their own. Account entries form the base,
// product variables of the caller are added, and names behind the pass-through prefix fill gaps
// with the prefix removed. The result is ordered by name, so the expected lists also check the
// order.
TEST(MergeEnvironment, TakesTheAccountsOwnAndOnlyWhatTheCallerMayPass) {
  // The lower-case wendro_token is a product variable too, as names are compared without case. It
  // is gone from every expected list, even where the caller supplies no replacement.
  const Entries account{"HOME=/home/a", "PATH=/usr/bin", "wendro_token=old", "USER=a"};
  const struct {
    const char* what;
    Vars own;
    Entries merged;
  } cases[] = {
      {"a caller variable never passes",
       {{"SECRET", "x"}, {"PATH", "/root/bin"}, {"Path", "/c"}},
       {"HOME=/home/a", "PATH=/usr/bin", "USER=a"}},
      {"a pass-through name supplies a missing variable, never an existing one",
       {{"WENDRORUNAS_TERM", "xterm"}, {"TERM", "vt100"}, {"WENDRORUNAS_HOME", "/x"}},
       {"HOME=/home/a", "PATH=/usr/bin", "TERM=xterm", "USER=a"}},
      {"product variables replace the account's",
       {{"WENDRO_TOKEN", "new"}, {"ZAPH_TEAM_ID", "t"}},
       {"HOME=/home/a", "PATH=/usr/bin", "USER=a", "WENDRO_TOKEN=new", "ZAPH_TEAM_ID=t"}},
      {"a pass-through product name or an empty one contributes nothing",
       {{"WENDRORUNAS_WENDRO_X", "1"}, {"WENDRORUNAS_", "1"}, {"wendrorunas_lang", "C"}},
       {"HOME=/home/a", "lang=C", "PATH=/usr/bin", "USER=a"}},
      {"a name with \"=\" is never passed", {{"WENDRORUNAS_A=B", "1"}}, {"HOME=/home/a", "PATH=/usr/bin", "USER=a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_environment(account, c.own), c.merged) << c.what;
}

// The underscore sorts after the letters, which fits comparing in upper case; in lower case it
// would come before them. Equal names such as a and A keep their input order.
TEST(MergeEnvironment, SortsByNameIgnoringCaseShorterFirstAndStable) {
  EXPECT_EQ(merge_environment({"PATHEXT=1", "_X=1", "a=1", "PATH=1", "A=2"}, {}),
            (Entries{"a=1", "A=2", "PATH=1", "PATHEXT=1", "_X=1"}));
  EXPECT_EQ(merge_environment({}, {}), Entries{});
}

TEST(EnvironmentNames, EntryNamesAndProductVariables) {
  // The search for the separator skips the first character, so the leading "=" in "=C:=C:\Work"
  // belongs to the name.
  EXPECT_EQ(environment_entry_name("A=b=c"), "A");
  EXPECT_EQ(environment_entry_name("=C:=C:\\Work"), "=C:");
  EXPECT_EQ(environment_entry_name("NOVALUE"), "NOVALUE");
  // The underscore is part of the prefix: "ZAPH_" alone qualifies and "ZAPH" does not.
  // WENDRORUNAS_X differs from WENDRO_ at the seventh character.
  EXPECT_TRUE(is_product_variable("wendro_x"));
  EXPECT_TRUE(is_product_variable("ZAPH_"));
  EXPECT_FALSE(is_product_variable("ZAPH"));
  EXPECT_FALSE(is_product_variable("WENDRORUNAS_X"));
}

}  // namespace
}  // namespace wendro::runas
