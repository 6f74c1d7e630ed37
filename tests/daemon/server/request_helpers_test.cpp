// The shared request helpers: a folder another live workspace already uses, and the last line of
// a program's output.

#include <gtest/gtest.h>

#include "daemon/server/dispatch/request_helpers.hpp"

namespace wendro::daemon::server {
namespace {

AgentWorkspaceRecord workspace(std::string name, std::string dir, bool removed = false) {
  AgentWorkspaceRecord w;
  w.id = Uuid::v4();
  w.name = std::move(name);
  w.dir = std::move(dir);
  w.removed = removed;
  return w;
}

TEST(CheckWorkspaceFolderUnused, TrailingSeparatorsAreIgnoredAndRemovedWorkspacesDoNotCount) {
  const std::vector<AgentWorkspaceRecord> live{workspace("alpha", "/srv/alpha")};
  const std::vector<AgentWorkspaceRecord> removed{workspace("alpha", "/srv/alpha", true)};
  struct Case {
    const char* folder;
    const std::vector<AgentWorkspaceRecord>* workspaces;
    const char* error;  // null: the folder is free
  };
  const Case cases[] = {
      {"/srv/alpha\\", &live, "/srv/alpha\\ is already the folder of workspace alpha."},
      {"/srv/alpha//", &live, "/srv/alpha// is already the folder of workspace alpha."},
      {"/srv/alpha\\", &removed, nullptr},
      {"/srv/Alpha", &live, nullptr},  // no case folding
      {"/srv/alpha/x", &live, nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_workspace_folder_unused(c.folder, *c.workspaces);
    if (!c.error) {
      EXPECT_TRUE(r) << c.folder;
    } else {
      ASSERT_FALSE(r) << c.folder;
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  // A folder of separators only matches a workspace whose folder is empty.
  EXPECT_FALSE(check_workspace_folder_unused("//", {workspace("root", "")}));
}

TEST(LastLineTrimmed, TakesTheLastLineAfterAFinalLineEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"one\n  two  \n", "two"},
      {"one\r\ntwo\r\n", "two"},
      {"one\n   \n", ""},
      {"only", "only"},
      {"one\n\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(last_line_trimmed(in), out) << in;
}

}  // namespace
}  // namespace wendro::daemon::server
