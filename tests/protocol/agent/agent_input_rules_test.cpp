// Asset file paths, read-mark updates and workspace entry changes.

#include <gtest/gtest.h>

#include <string>

#include "protocol/agent/input_rules.hpp"

namespace wendro {
namespace {

TEST(AgentInputRules, RelativeAssetPaths) {
  struct Case {
    std::string path;
    bool valid;
  };
  const Case cases[] = {
      {"notes.md", true},  {"skills/a/SKILL.md", true}, {".hidden/x", true}, {"a..b", true},
      {"", false},         {"/etc/passwd", false},      {"a/../b", false},   {"..", false},
      {"./a", false},      {"a//b", false},             {"a/", false},       {"a\\b", false},
      {"C:x", false},      {"a/:b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_relative_asset_path(c.path), c.valid) << c.path;
}

TEST(AgentInputRules, ReadMarkUpdates) {
  auto marks = [](std::size_t n, std::string key = "k", std::optional<std::string> fingerprint = std::nullopt) {
    return std::vector<ReadMarkUpdate>(n, ReadMarkUpdate{std::move(key), std::move(fingerprint)});
  };
  EXPECT_EQ(check_read_mark_updates({}), std::nullopt);
  EXPECT_EQ(check_read_mark_updates(marks(5000)), std::nullopt);
  EXPECT_EQ(check_read_mark_updates(marks(5001)), "too many read marks in one request (5001 > 5000)");
  EXPECT_EQ(check_read_mark_updates(marks(1, std::string(512, 'k'), std::string(2048, 'f'))), std::nullopt);
  EXPECT_EQ(check_read_mark_updates(marks(1, "")), "read mark key must be 1 to 512 bytes");
  EXPECT_EQ(check_read_mark_updates(marks(1, std::string(513, 'k'))), "read mark key must be 1 to 512 bytes");
  EXPECT_EQ(check_read_mark_updates(marks(1, "k", std::string(2049, 'f'))),
            "read mark fingerprint must be at most 2048 bytes");
  // The first faulty update decides, and the count comes before any update.
  std::vector<ReadMarkUpdate> mixed = {{"k", std::string(2049, 'f')}, {"", std::nullopt}};
  EXPECT_EQ(check_read_mark_updates(mixed), "read mark fingerprint must be at most 2048 bytes");
  auto many = marks(5001, "");
  EXPECT_EQ(check_read_mark_updates(many), "too many read marks in one request (5001 > 5000)");
}

TEST(AgentInputRules, WorkspaceEntryChanges) {
  const AgentWorkspaceEntry file{"a.txt", false, 10, "h1", false};
  std::map<std::string, AgentWorkspaceEntry> previous = {{"a.txt", file}};
  EXPECT_FALSE(workspace_entry_changed(previous, file));
  EXPECT_TRUE(workspace_entry_changed({}, file));
  AgentWorkspaceEntry other_path = file;
  other_path.path = "b.txt";
  EXPECT_TRUE(workspace_entry_changed(previous, other_path));
  auto changed = [&](auto change) {
    AgentWorkspaceEntry e = file;
    change(e);
    return workspace_entry_changed(previous, e);
  };
  EXPECT_TRUE(changed([](AgentWorkspaceEntry& e) { e.hash = "h2"; }));  // same size, new content
  EXPECT_TRUE(changed([](AgentWorkspaceEntry& e) { e.size = 11; }));
  EXPECT_TRUE(changed([](AgentWorkspaceEntry& e) { e.executable = true; }));
  EXPECT_TRUE(changed([](AgentWorkspaceEntry& e) { e.is_dir = true; }));
}

}  // namespace
}  // namespace wendro
