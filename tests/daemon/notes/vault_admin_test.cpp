// The ids new vaults get.

#include <gtest/gtest.h>

#include "daemon/notes/vault_admin.hpp"

namespace wendro::notes {
namespace {

// Runs vault_id_slug over a table of names and ids already taken. ASCII letters are lowered, a run
// of other characters becomes one dash, dashes at the ends go, a name with nothing left becomes
// "vault", and a number from 2 up is added while the id is taken.
TEST(VaultIdSlug, NamesBecomeFreeIds) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string id;
  };
  const Case cases[] = {
      {"  Team Notes ", {}, "team-notes"},
      {"Team Notes", {"team-notes"}, "team-notes-2"},
      {"Team Notes", {"team-notes", "team-notes-2"}, "team-notes-3"},
      {"--Práce & plány!", {}, "pr-ce-pl-ny"},
      {"   ", {}, "vault"},
      {"???", {"vault"}, "vault-2"},
      {std::string(39, 'a') + " b", {}, std::string(39, 'a')},  // cut at 40, the trailing "-" dropped
      {std::string(50, 'x'), {}, std::string(40, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(vault_id_slug(c.name, c.taken), c.id) << c.name;
}

}  // namespace
}  // namespace wendro::notes
