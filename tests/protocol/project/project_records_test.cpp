/*
 * Checks how project records and import results are read from JSON and what they look like when
 * written back. Each test gives expect_forms a table for one record type. An entry with a single
 * string has to come back unchanged, a second string is the form the record is written in, and a
 * second string that starts with `refused:` is the error the text has to produce.
 */
#include <gtest/gtest.h>

#include "protocol/project/project.hpp"
#include "protocol/project/project_import.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;
using recordtest::ids;


// The eight keys from id to node_id are in every written form, with null or, for updated_at, the
// epoch where the text gave nothing. The other four, run_as_users, default_shell, repo_link and
// workspace, are written once they hold something. Together they make the 12 elements named in the
// array refusal.
TEST(Projects, WrittenFormLeavesOutDefaults) {
  // Keys match by exact case, so `Name` leaves `name` missing. The array of four ends before index
  // 4, created_at, which has no default, hence length 4.
  expect_forms<Project>({
      {ids(R"({"id":"$1","name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z"})"),
       ids(R"({"id":"$1","name":"n","description":null,"working_dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
                R"("last_active":null,"updated_at":"1970-01-01T00:00:00Z","node_id":null})")},
      {ids(R"({"id":"$1","name":"n","description":"d","working_dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
                R"("last_active":"2024-01-02T03:04:06Z","updated_at":"2024-01-02T03:04:07Z","node_id":"$1",)"
                R"("run_as_users":{"*":"dev"},"default_shell":"zsh",)"
                R"("repo_link":{"host":"azure_devops","repo":"org/proj/repo"},"workspace":{"sync":true}})")},
      {ids(R"({"id":"$1","name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z","updated_at":null})"),
       "refused: invalid type: null..."},
      {ids(R"({"id":"$1","name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z","run_as_users":{"a":1}})"),
       "refused: invalid type: integer `1`, expected a string"},
      {ids(R"({"id":"$1","Name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z"})"),
       "refused: missing field `name`"},
      {ids(R"(["$1","n",null,"/w"])"), "refused: invalid length 4, expected struct Project with 12 elements"},
  });
}

TEST(Projects, RepositoryLinks) {
  // An array in field order is read too, but the link is written as an object. Too few and too
  // many elements have different refusals. A null host asks for `string or map` because an
  // enumeration value may also come as a one-key map, like `{"codex":null}` in the import test.
  expect_forms<ProjectRepoLink>({
      {R"({"host":"github","repo":"o/r"})"},
      {R"(["azure_devops","o/p/r"])", R"({"host":"azure_devops","repo":"o/p/r"})"},
      {R"({"host":"gitlab","repo":"o/r"})", "refused: unknown variant `gitlab`, expected `github` or `azure_devops`"},
      {R"({"repo":"o/r"})", "refused: missing field `host`"},
      {R"(["github"])", "refused: invalid length 1, expected struct ProjectRepoLink with 2 elements"},
      {R"(["github","o/r",1])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"host":null,"repo":""})", "refused: invalid type: null, expected string or map"},
  });
  // An empty repo is accepted. When project_id and host are both missing, the refusal names
  // project_id, the earlier field.
  expect_forms<ProjectRepo>({
      {ids(R"({"project_id":"$1","host":"github","repo":""})")},
      {R"({"repo":"r"})", "refused: missing field `project_id`"},
      {R"({"project_id":"nope","host":"github","repo":"r"})", "refused: UUID parsing failed..."},
  });
}

TEST(ProjectImport, CandidatesAndSkips) {
  // Absent project_id and last_used are left out of the written form, not written as null. An
  // empty sources list is written as `[]`, while null in its place is refused.
  expect_forms<ProjectImportCandidate>({
      {R"({"path":"/p","name":"p","sources":[],"exists":false})",
       R"({"path":"/p","name":"p","sources":[],"exists":false})"},
      {ids(R"({"path":"/p","name":"p","sources":["claude",{"codex":null}],"exists":true,"project_id":"$1",)"
                R"("last_used":"2024-01-02T03:04:05Z"})"),
       ids(R"({"path":"/p","name":"p","sources":["claude","codex"],"exists":true,"project_id":"$1",)"
                R"("last_used":"2024-01-02T03:04:05Z"})")},
      {R"({"path":"/p","name":"p","sources":["opencode"],"exists":true})",
       "refused: unknown variant `opencode`, expected `claude` or `codex`"},
      {R"({"path":"/p","name":"p","sources":[],"exists":"yes"})", "refused: invalid type: string \"yes\", expected a boolean"},
      {R"({"path":"/p","name":"p","sources":[]})", "refused: missing field `exists`"},
      {R"(["/p","p",[]])", "refused: invalid length 3, expected struct ProjectImportCandidate with 6 elements"},
      {R"({"path":"/p","name":"p","sources":null,"exists":true})", "refused: invalid type: null, expected a sequence"},
  });
  expect_forms<ProjectImportSkip>({
      {R"({"path":"/p","reason":"missing"})"},
      {R"({"path":"/p"})", "refused: missing field `reason`"},
      {R"({"path":"/p","reason":"gone"})",
       "refused: unknown variant `gone`, expected one of `invalid_path`, `missing`, `already_project`"},
  });
}

}  // namespace
}  // namespace wendro
