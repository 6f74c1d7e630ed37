// The workspace tools' argument readers (checked before any connection) and the lookup of the
// workspace a delete names.

#include <gtest/gtest.h>

#include "client/mcp/tools/workspace.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// A parse failure is recorded without stopping the test: the caller gets a default json::Value,
// never an empty result dereferenced.
json::Value args(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Folds both arms of a Result into one string, so a table row can expect either the record or an
// error. The canonical text has its keys in alphabetical order and spells an unset optional as
// null, so the expected strings must list every field that way.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? rec::to_canonical(*r) : "error: " + r.error().to_string();
}

TEST(WorkspaceToolArgs, CreateChecksInOrder) {
  // The bytes C3 A9 are one UTF-8 character, so name121 is 122 bytes long but 121 characters.
  // name120 sits exactly on the limit.
  const std::string name120(120, 'n'), name121 = std::string(120, 'n') + "\xC3\xA9";  // 121 characters
  struct Case {
    std::string arguments, want;
  } cases[] = {
      {R"({})", "error: name is required"},
      {R"({"name": 5})", "error: name must be a string"},
      {R"({"name": ")" + name121 + R"(", "dir": 3})", "error: name is longer than 120 characters"},
      {R"({"name": "w"})", "error: dir is required"},
      {R"({"name": "w", "dir": "rel/dir"})", "error: dir must be an absolute path, got rel/dir"},
      {R"({"name": "w", "dir": "/no/such/folder"})", "error: /no/such/folder is not a folder on this node: create it first"},
      {R"({"name": "w", "dir": "/etc/hostname"})", "error: /etc/hostname is not a folder on this node: create it first"},
      {R"({"name": "w", "dir": "/tmp", "description": ")" + std::string(2001, 'd') + R"("})",
       "error: description is longer than 2000 characters"},
      {R"({"name": " )" + name120 + R"( ", "dir": " /tmp ", "description": "", "run_as_user": "  "})",
       R"({"default_shell":null,"description":null,"name":")" + name120 +
           R"(","node_id":null,"run_as_users":{},"working_dir":"/tmp"})"},
      {R"({"name": "w", "dir": "/tmp", "run_as_user": "ann"})",
       R"({"default_shell":null,"description":null,"name":"w","node_id":null,"run_as_users":{"*":"ann"},"working_dir":"/tmp"})"},
  };
  // Rows with two faults pin the order: a name that is too long is reported before a dir of the
  // wrong type. The accepted name120 has a blank on each side, so trimming must come before the
  // length check. Blank optional fields count as absent, and a run_as_user of ann becomes the map
  // entry "*". The rows with /tmp need that folder on the machine running the test.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_workspace_create_args(args(c.arguments))), c.want) << c.arguments;
}

TEST(WorkspaceToolArgs, UpdateSendsClearsAndLeavesTheRest) {
  const std::string id = "aaaaaaaa-1111-4222-8333-000000000001";
  struct Case {
    std::string arguments, want;
  } cases[] = {
      {R"({"project_id": "x"})", "error: project_id x is not a UUID"},
      {R"({"project_id": ")" + id + R"("})",
       "error: nothing to change: pass at least one of name, description, dir, run_as_user, default_shell"},
      {R"({"project_id": ")" + id + R"(", "dir": "here"})", "error: dir must be an absolute path, got here"},
      {R"({"project_id": ")" + id + R"(", "description": "", "run_as_user": ""})",
       R"({"default_shell":null,"description":"","name":null,"node_id":null,"project_id":")" + id +
           R"(","run_as_users":{},"working_dir":null})"},
      // A folder that does not exist here is sent as it is: it names one on the workspace's node.
      {R"({"project_id": ")" + id + R"(", "dir": "/no/such", "default_shell": "Zsh"})",
       R"({"default_shell":"Zsh","description":null,"name":null,"node_id":null,"project_id":")" + id +
           R"(","run_as_users":null,"working_dir":"/no/such"})"},
  };
  // An update keeps "leave alone" apart from "clear": null leaves a field, while an empty
  // description stays "" and an empty run_as_user becomes {}. Create, by contrast, turns an empty
  // description into null. A project_id alone would leave every field null, so it is refused.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_workspace_update_args(args(c.arguments))), c.want) << c.arguments;
}

TEST(WorkspaceToolArgs, OpenNeedsAWorkspace) {
  auto open = read_workspace_open_args(args(R"({"workspace": " dev ", "layout": ""})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->workspace, "dev");
  // A blank layout reads as none given, not as a layout with an empty name.
  EXPECT_FALSE(open->layout);
  // The wait that applies when the arguments name no timeout.
  EXPECT_EQ(open->timeout, std::chrono::seconds(120));
  EXPECT_EQ(read_workspace_open_args(args(R"({"workspace": 5})")).error().to_string(), "workspace must be a string");
  // Arguments that are not an object hold no workspace, so they get the same answer as a missing
  // one.
  EXPECT_EQ(read_workspace_open_args(args(R"([])")).error().to_string(), "workspace is required");
}

Project project(const std::string& id, std::string name, std::optional<std::string> node = std::nullopt) {
  Project p;
  p.id = *Uuid::parse(id);
  p.name = std::move(name);
  p.working_dir = "/w/" + p.name;
  if (node) p.node_id = *Uuid::parse(*node);
  return p;
}

TEST(FindWorkspace, IdFirstThenOneName) {
  const std::string a = "aaaaaaaa-1111-4222-8333-000000000001", b = "bbbbbbbb-1111-4222-8333-000000000002",
                    c = "cccccccc-1111-4222-8333-000000000003";
  // The second project is named like the first one's id.
  const std::vector<Project> projects{project(a, "api"), project(b, a), project(c, "API", b)};
  // This text matches the first project's id and the second one's name. The id wins outright, with
  // no complaint about two matches, and the leading blank is trimmed first.
  EXPECT_EQ(find_workspace(projects, " " + a)->name, "api");
  // Names match without regard to case, so this finds both "api" and "API". The message gives each
  // one's id, node and folder to tell them apart, and a project without a node shows as "any".
  EXPECT_EQ(find_workspace(projects, "Api ").error().to_string(),
            "2 workspaces are named `Api`, pass one of their ids: " + a + " (node any, folder /w/api), " + c + " (node " + b +
                ", folder /w/API)");
  EXPECT_EQ(find_workspace(projects, "web").error().to_string(), "no workspace named `web`");
  EXPECT_EQ(find_workspace({project(a, "Docs")}, "docs")->id.to_string(), a);
}

}  // namespace
}  // namespace wendro::client::mcp
