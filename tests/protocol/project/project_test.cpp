// The project record: defaults and what the writer leaves out.

#include "protocol/layout/workspace_layout.hpp"
#include "protocol/project/project.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(Project, DefaultsAndWhatTheWriterLeavesOut) {
  // Kept without braces so that each case can append further members before closing the object.
  const std::string least = R"("id":"$1","name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z")";
  // The closing brace is left off, because a workspace or run_as_users that holds something is
  // written after node_id.
  const std::string written = R"({"id":"$1","name":"n","description":null,"working_dir":"/w",)"
                              R"("created_at":"2024-01-02T03:04:05Z","last_active":null,)"
                              R"("updated_at":"1970-01-01T00:00:00Z","node_id":null)";
  // Explicit nulls, an empty map and a workspace holding just its defaults all leave no trace in
  // the output. A repeated key inside run_as_users is not an error: the later value, `b`, wins.
  expect_rewrites<Project>({
      {"{" + least + "}", written + "}"},
      {"{" + least + R"(,"description":null,"default_shell":null,"repo_link":null,"run_as_users":{}})", written + "}"},
      {"{" + least + R"(,"workspace":{"sync":true}})", written + R"(,"workspace":{"sync":true}})"},
      {"{" + least + R"(,"workspace":{"start_on_open":false,"layouts":[]}})", written + "}"},
      {"{" + least + R"(,"run_as_users":{"*":"a","*":"b"}})", written + R"(,"run_as_users":{"*":"b"}})"},
      {R"(["$1","n",null,"/w","2024-01-02T03:04:05Z"])", written + "}"},
  });
  // A short array is refused at the first element that may not be left out. With two elements,
  // description at index 2 passes as absent and working_dir at index 3 does not, so the length
  // reported is 3, not 2.
  expect_reads<Project>({
      {R"({"id":"$1","Name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z"})", "missing field `name`"},
      {"{" + least + R"(,"updated_at":null})", "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {"{" + least + R"(,"workspace":null})", "invalid type: null, expected struct ProjectWorkspace"},
      {"{" + least + R"(,"run_as_users":{"*":1}})", "invalid type: integer `1`, expected a string"},
      {"{" + least + R"(,"repo_link":{"host":"gitlab","repo":"r"}})",
       "unknown variant `gitlab`, expected `github` or `azure_devops`"},
      {R"(["$1","n"])", "invalid length 3, expected struct Project with 12 elements"},
      {R"(["$1","n",null,"/w"])", "invalid length 4, expected struct Project with 12 elements"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
