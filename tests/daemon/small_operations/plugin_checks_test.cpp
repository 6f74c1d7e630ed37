// A plugin record's checks, each failure with its text and in its order, and the plugin error
// reply.

#include <gtest/gtest.h>

#include <functional>

#include "daemon/small_operations/plugin_checks.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/plugins.hpp"

namespace wendro::daemon::small_operations {
namespace {

// Checks plugin records, their manifests, local paths, version order and the plugin error reply.
// The helper builds a git record that passes validation, and the record cases each edit a fresh
// copy of it, so an expected text comes from that edit alone. The manifest hash depends on the
// manifest, so a case that edits the manifest has to compute the hash again or it would meet the
// hash failure instead. The local path and view checks start from the same record.
PluginRecord git_record() {
  PluginRecord r;
  r.manifest.id = r.id = "notes-sync";
  r.manifest.name = "Notes sync";
  r.manifest.version = "1.0.0";
  r.source.v = PluginSource::Git{.url = "https://example.invalid/notes.git"};
  // Forty hexadecimal digits in capitals, so the unchanged record also proves that upper case is
  // accepted.
  r.commit = std::string(40, 'A');
  // Computed after id, name and version are set, since any later change to them would leave it
  // stale.
  r.manifest_hash = plugin_manifest_hash(r.manifest);
  return r;
}

// Where a record breaks two rules, the expected text fixes which check runs first: with both the
// id and the hash wrong, the id is reported.
TEST(PluginChecks, EachRecordFailureInItsOrder) {
  struct Case {
    const char* name;
    std::function<void(PluginRecord&)> change;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"valid, upper-case commit", [](PluginRecord&) {}, std::nullopt},
      {"39 digits", [](PluginRecord& r) { r.commit = std::string(39, 'a'); }, "commit must be a full 40-character commit hash"},
      {"a g", [](PluginRecord& r) { r.commit = std::string(39, 'a') + "g"; }, "commit must be a full 40-character commit hash"},
      {"no commit", [](PluginRecord& r) { r.commit.reset(); }, "a git plugin needs a pinned commit"},
      {"id and hash wrong", [](PluginRecord& r) { r.id = "other"; r.manifest_hash = "x"; }, "plugin id must match the manifest id"},
      {"hash wrong", [](PluginRecord& r) { r.manifest_hash = "sha256:00"; }, "manifest_hash does not match the manifest"},
      {"needs a newer daemon",
       [](PluginRecord& r) { r.manifest.min_wendro = "99.1"; r.manifest_hash = plugin_manifest_hash(r.manifest); },
       "plugin needs Wendro 99.1 or newer"},
      {"bad url", [](PluginRecord& r) { r.source.v = PluginSource::Git{.url = "-oProxyCommand=x"}; }, "invalid git URL"},
      {"run-as star", [](PluginRecord& r) { r.run_as_users = {{"*", "builder"}}; }, std::nullopt},
      {"run-as key", [](PluginRecord& r) { r.run_as_users = {{"laptop", "builder"}}; }, "run-as key 'laptop' must be a node id or *"},
      {"run-as blank", [](PluginRecord& r) { r.run_as_users = {{"*", "   "}}; }, "run-as user must not be empty"},
      {"bad manifest id",
       [](PluginRecord& r) { r.id = r.manifest.id = "-x"; r.manifest_hash = plugin_manifest_hash(r.manifest); },
       "invalid plugin id '-x': use 1-64 of a-z, 0-9 and -"},
  };
  // The last case sets both ids to "-x" and renews the hash, so neither the id comparison nor the
  // hash can hide the id format rule.
  for (const auto& c : cases) {
    auto r = git_record();
    c.change(r);
    EXPECT_EQ(validate_plugin_record(r, "1.15.71"), c.error) << c.name;
  }
}

TEST(PluginChecks, LocalPathsVersionsAndRunLines) {
  // A path counts as absolute in either platform's form, whatever the test runs on. A drive letter
  // needs a slash or backslash after its colon: "C:x" is relative to the current directory of that
  // drive.
  const std::pair<const char*, bool> paths[] = {{"C:\\plugins\\x", true}, {"C:/plugins/x", true}, {"/opt/x", true},
                                                {"\\\\server\\share\\x", true}, {"C:x", false}, {"C:", false},
                                                {"plugins\\x", false}, {"", false}};
  for (const auto& [path, absolute] : paths) EXPECT_EQ(is_absolute_any_platform(path), absolute) << path;
  auto local = git_record();
  local.source.v = PluginSource::Local{.path = "plugins\\x", .node_id = Uuid::v4()};
  // The record still carries the commit of the git record and its path is relative too; the commit
  // is reported first, and the path only once the commit is gone.
  EXPECT_EQ(validate_plugin_record(local, "1.15.71"), "a local plugin has no commit");
  local.commit.reset();
  EXPECT_EQ(validate_plugin_record(local, "1.15.71"), "a local plugin path must be absolute");

  // The first argument is the required version, the second the running one. No requirement is met
  // by any version.
  EXPECT_TRUE(version_at_least(std::nullopt, "0.1"));
  EXPECT_TRUE(version_at_least("1.15.71", "1.15.71"));
  // The second pieces decide, 16 against 15, before the missing third piece matters.
  EXPECT_FALSE(version_at_least("1.16", "1.15.71"));
  EXPECT_FALSE(version_at_least("1.15.71", "1.15"));  // the shorter is the smaller
  // Pieces compare as numbers, so 2 is below 10, where a text comparison would put "2" after "10".
  EXPECT_TRUE(version_at_least("v1.2", "1.10.0"));
  EXPECT_TRUE(version_at_least("1.2", "1.2.0"));
  // The leading v is dropped. Read as an unreadable piece it would count as 0, and 0.16 would
  // wrongly be met by 1.15.71.
  EXPECT_FALSE(version_at_least("v1.16", "1.15.71"));
  EXPECT_TRUE(version_at_least("2.0.0-beta", "2.0.0"));  // only three pieces are kept
  EXPECT_TRUE(version_at_least("", "0.0.1"));
  EXPECT_TRUE(version_at_least("vv1.x.2", "1.0.2"));     // a piece that does not read is 0

  PluginManifest m = git_record().manifest;
  m.views.push_back({.id = "main", .title = "Main", .run = {"../escape"}});
  EXPECT_EQ(validate_plugin_manifest(m), "view 'main': program path must stay inside the plugin directory");
  m.views[0].run = {"bin/tool"};
  EXPECT_EQ(validate_plugin_manifest(m), std::nullopt);
  // The single view was just accepted, so the refusal comes from the repeated id alone.
  m.views.push_back(m.views[0]);
  EXPECT_EQ(validate_plugin_manifest(m), "view 'main': id is invalid or repeated");
}

// The plugin id is copied from a request that carries one. A request without one, such as
// ListTasks, still gets the same reply type with the id absent.
TEST(PluginChecks, TheErrorReplyNamesThePluginOfPluginRequests) {
  auto named = plugin_error_reply(ClientMessage::make(client_message::RunPluginCommand{.plugin_id = "r1"}), "failed");
  EXPECT_EQ(named.get<server_message::PluginError>()->plugin_id, "r1");
  auto other = plugin_error_reply(ClientMessage::of(ClientMessageKind::ListTasks), "failed");
  EXPECT_EQ(other.get<server_message::PluginError>()->plugin_id, std::nullopt);
  EXPECT_EQ(other.get<server_message::PluginError>()->message, "failed");
}

}  // namespace
}  // namespace wendro::daemon::small_operations
