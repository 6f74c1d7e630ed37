/*
 * Checks how the GitLab account, token and snapshot records read JSON and what they write back.
 * Each case pairs an input with either the rewritten text or "refused: " and the error. Inputs
 * leave keys out, so the rewritten text pins the defaults and the key order. Where a `$1`
 * placeholder is used, both sides pass through `ids`, so input and expectation name the same id.
 * The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;
using recordtest::ids;


// A default stands in for an absent key, not for null: `base_url` may be left out, yet an explicit
// null is refused. An enum value may be a plain string or a map with one key, so `{"both":null}`
// reads as `both`. Variant names are case-sensitive, and 120.0 is refused for a u32 although it is
// a whole number.
TEST(GitlabAccounts, DefaultsOfTheAccountEntry) {
  expect_forms<GitlabAccountConfig>({
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1"})"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"base_url":"https://gitlab.com",)"
                R"("group":null,"poll_interval_secs":120,"merge_squash":true,"pinned":[],"hidden":[],"purpose":"browse"})")},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","merge_squash":false,"purpose":{"both":null}})"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"base_url":"https://gitlab.com",)"
                R"("group":null,"poll_interval_secs":120,"merge_squash":false,"pinned":[],"hidden":[],"purpose":"both"})")},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","base_url":null})"),
       "refused: invalid type: null, expected a string"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","purpose":"Factory"})"),
       "refused: unknown variant `Factory`, expected one of `browse`, `factory`, `both`"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","poll_interval_secs":120.0})"),
       "refused: invalid type: floating point `120.0`, expected u32"},
  });
  // A record may also be given as an array of its fields in order; `[]` works here because both
  // fields have defaults. 9223372036854775808 is 2^63, one more than an i64 can hold.
  expect_forms<SharedGitlabConfig>({
      {"[]", R"({"accounts":[],"updated_at":0})"},
      {R"({"updated_at":9223372036854775808})", "refused: invalid value: integer `9223372036854775808`, expected i64"},
  });
  // `token_set` has no default, so the empty array is refused here, while `[true]` fills it and
  // leaves `username` null.
  expect_forms<GitlabAuth>({
      {"[true]", R"({"token_set":true,"username":null})"},
      {"[]", "refused: invalid length 0, expected struct GitlabAuth with 2 elements"},
  });
}

TEST(GitlabAccounts, TokenIsRequiredAndNeverShown) {
  expect_forms<GitlabToken>({
      {R"(["glpat"])", R"({"token":"glpat","base_url":null,"username":null,"user_id":null,"updated_at":0})"},
      {R"({"token":"t","user_id":-1})", "refused: invalid value: integer `-1`, expected u64"},
      {R"({})", "refused: missing field `token`"},
  });
  // The JSON written above carries the token in full, so this check concerns another text form of
  // the record; the second argument lists the strings that must not show up.
  recordtest::expect_secrets_hidden<GitlabToken>(R"({"token":"glpat-SECRET","base_url":"https://gl"})",
                                                 {"glpat-SECRET"});
}

TEST(GitlabSnapshots, ProjectsAndMergeRequests) {
  expect_forms<GitlabSnapshot>({
      {ids(R"({"account_id":"$1","auth":{"token_set":false}})"),
       ids(R"({"account_id":"$1","auth":{"token_set":false,"username":null},"projects":[],)"
                R"("open_merge_requests":[],"fetched_at":null,"last_error":null})")},
      {ids(R"({"account_id":"$1"})"), "refused: missing field `auth`"},
  });
  // The reported length is the position of the first required field that is absent, not the
  // input's size. One element was given, position 1 has a default, and position 2 is the first
  // without one, hence "length 2".
  expect_forms<GitlabProject>({{R"(["g/p"])", "refused: invalid length 2, expected struct GitlabProject with 4 elements"}});
  // The `iid` is 2^64-1, which would lose digits if it passed through a double. The `cancelled`
  // row also lacks `title`, but values are checked as they are read and absent keys only at the
  // end, so the variant is reported. In the array row seven values are given; `sha` at position 7
  // defaults to null and `web_url` at position 8 does not, hence "length 8".
  expect_forms<GitlabMergeRequest>({
      {R"({"project":"g/p","iid":18446744073709551615,"title":"t","author":"a","source_branch":"f",)"
       R"("target_branch":"main","web_url":"w","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
       R"({"project":"g/p","iid":18446744073709551615,"title":"t","author":"a","source_branch":"f","target_branch":"main",)"
       R"("draft":false,"sha":null,"web_url":"w","pipeline_status":"none","created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z"})"},
      {R"({"project":"g/p","iid":1,"pipeline_status":"cancelled"})",
       "refused: unknown variant `cancelled`, expected one of `none`, `pending`, `running`, `success`, `failed`, "
       "`canceled`, `skipped`"},
      {R"(["g/p",1,"t","a","f","m",false])", "refused: invalid length 8, expected struct GitlabMergeRequest with 12 elements"},
  });
}

}  // namespace
}  // namespace wendro
