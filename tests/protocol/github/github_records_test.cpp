/*
 * Pins the JSON forms of the GitHub records, from account settings and credentials to snapshots,
 * details, actions, project boards and the notification cursor. Rows go through expect_forms,
 * which compares the text written back or the refusal; ids() wraps the rows that need an id, so
 * that $1 means the same one in input and output. The rows show which members default, which are
 * written as null and which are left out. A separate check covers the hiding of secrets.
 */
#include <gtest/gtest.h>

#include "protocol/github/account.hpp"
#include "protocol/github/actions.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/github/detail.hpp"
#include "protocol/github/project_board.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/github/notify_cursor.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;
using recordtest::ids;


TEST(GithubAccounts, DefaultsAndTheOneKeyLeftOut) {
  // Three members suffice; the rest get the defaults seen in the second text. company_run_as is
  // the one key left out when unset, while org and company_repo are written as null. A default
  // applies to a missing member, not to null: purpose and pinned refuse it. An explicit poll
  // interval of 0 is kept and not replaced by 60.
  expect_forms<GithubAccountConfig>({
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1"})"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"poll_interval_secs":60,)"
                R"("merge_method":"squash","pinned":[],"hidden":[],"purpose":"browse","org":null,)"
                R"("owner_kind":"organization","company_repo":null})")},
      {ids(R"(["$1","n","$1"])"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"poll_interval_secs":60,)"
                R"("merge_method":"squash","pinned":[],"hidden":[],"purpose":"browse","org":null,)"
                R"("owner_kind":"organization","company_repo":null})")},
      {ids(R"(["$1","n"])"), "refused: invalid length 2, expected struct GithubAccountConfig with 13 elements"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":["$1"],"poll_interval_secs":0,)"
                R"("merge_method":"rebase","pinned":["o/r"],"hidden":["o/h"],"purpose":"both","org":"o",)"
                R"("owner_kind":"user","company_repo":"hq","company_run_as":"bot"})")},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","company_run_as":null})"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"poll_interval_secs":60,)"
                R"("merge_method":"squash","pinned":[],"hidden":[],"purpose":"browse","org":null,)"
                R"("owner_kind":"organization","company_repo":null})")},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","poll_interval_secs":4294967296})"),
       "refused: invalid value: integer `4294967296`, expected u32"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","merge_method":"Squash"})"),
       "refused: unknown variant `Squash`, expected one of `merge`, `squash`, `rebase`"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","purpose":null})"),
       "refused: invalid type: null, expected string or map"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","pinned":null})"),
       "refused: invalid type: null, expected a sequence"},
      {ids(R"({"id":"$1"})"), "refused: missing field `name`"},
  });
  // Both fields have defaults, so {} and [] read alike. A third array element is refused even
  // though the first two are valid.
  expect_forms<SharedGithubConfig>({
      {"{}", R"({"accounts":[],"updated_at":0})"},
      {"[]", R"({"accounts":[],"updated_at":0})"},
      {R"({"updated_at":1.5})", "refused: invalid type: floating point `1.5`, expected i64"},
      {R"([[],1,2])", "refused: invalid length 3, expected 2 elements in sequence"},
  });
}

TEST(GithubAccounts, SignInStateWritesItsNulls) {
  // Unset members are written as null, inside app as well. The app here has no private_key, unlike
  // the GithubAppKey stored with a token. Once app is given, its owner is required.
  expect_forms<GithubAuth>({
      {R"({"token_set":false})", R"({"token_set":false,"login":null,"app":null,"source":null})"},
      {R"({"token_set":true,"login":"me","app":{"app_id":1,"slug":"s","owner":"o"},"source":"wendro_account"})",
       R"({"token_set":true,"login":"me","app":{"app_id":1,"slug":"s","owner":"o","owner_id":null,)"
       R"("installation_id":null,"repositories":null,"verified_at":null},"source":"wendro_account"})"},
      {R"([])", "refused: invalid length 0, expected struct GithubAuth with 4 elements"},
      {R"({"token_set":true,"source":"github"})",
       "refused: unknown variant `github`, expected one of `pasted`, `wendro_account`, `gh_cli`"},
      {R"({"token_set":true,"app":{"app_id":1,"slug":"s"}})", "refused: missing field `owner`"},
  });
  // Zero requests remaining is a valid state, but the count is unsigned and -1 is refused.
  expect_forms<GithubRateLimit>({
      {R"({"limit":5000,"remaining":0,"reset_at":"2024-01-02T03:04:05Z"})"},
      {R"({"limit":5000,"remaining":-1,"reset_at":"2024-01-02T03:04:05Z"})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"limit":1,"remaining":1})", "refused: missing field `reset_at`"},
  });
}

TEST(GithubCredentials, TokenAndAppKey) {
  // An unset login is written as null, while unset source and app are left out. A missing token
  // reads as empty text, yet a null one is refused. updated_at must be written as an integer: even
  // 1.0 is refused. The app's verified_at is converted to UTC, 10:00+02:00 becoming 08:00Z.
  expect_forms<GithubToken>({
      {"{}", R"({"token":"","login":null,"updated_at":0})"},
      {"[]", R"({"token":"","login":null,"updated_at":0})"},
      {R"({"token":"t","login":"me","updated_at":-5,"source":"gh_cli"})"},
      {R"({"token":null})", "refused: invalid type: null, expected a string"},
      {R"({"updated_at":1.0})", "refused: invalid type: floating point `1.0`, expected i64"},
      {R"(["t",null,1,null,null,1])", "refused: invalid length 6..."},
      {R"({"app":{"app_id":1,"slug":"s","owner":"o","private_key":"K","verified_at":"2024-01-02T10:00:00+02:00"}})",
       R"({"token":"","login":null,"updated_at":0,"app":{"app_id":1,"slug":"s","owner":"o","owner_id":null,)"
       R"("private_key":"K","installation_id":null,"repositories":null,"verified_at":"2024-01-02T08:00:00Z"}})"},
  });
  // private_key sits at position 4, after the optional owner_id, so an array of four values stops
  // just short of it. A date without a time is refused for verified_at.
  expect_forms<GithubAppKey>({
      {R"({"app_id":1,"slug":"s","owner":"o","owner_id":2})", "refused: missing field `private_key`"},
      {R"([1,"s","o",2])", "refused: invalid length 4, expected struct GithubAppKey with 8 elements"},
      {R"({"app_id":1,"slug":"s","owner":"o","private_key":"k","verified_at":"2024-01-02"})", "refused: ..."},
  });
}

TEST(GithubCredentials, SecretsAreNeverShown) {
  // The texts listed must be the same as those in the JSON, or the check would look for something
  // that cannot appear. Both the token itself and the key nested in app are covered.
  recordtest::expect_secrets_hidden<GithubToken>(
      R"({"token":"ghp_TOKENTEXT","app":{"app_id":1,"slug":"s","owner":"o","private_key":"-----PEMTEXT-----"}})",
      {"ghp_TOKENTEXT", "-----PEMTEXT-----"});
}

// A complete pull request with its members in written order and its empty values spelt out, so
// that it comes back unchanged. GithubPullDetail rows embed it too; a new GithubPull field that is
// written when unset must be added here.
constexpr const char* kPull =
    R"({"repo":"o/r","number":7,"title":"t","author":"a","author_id":9,"draft":false,)"
    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:06Z","head_ref":"f","head_sha":"ab",)"
    R"("base_ref":"main","labels":[],"requested_reviewers":[],"requested_reviewer_ids":[],"assignees":[],)"
    R"("checks":"none","review_decision":null,"html_url":"u"})";

TEST(GithubSnapshots, EntriesAndTheirDefaults) {
  // Which error wins depends on the order of the checks. A repeated fork is reported although
  // later required members are missing as well, because duplicates are noticed while members are
  // read. With both private and html_url missing, the one earlier in field order is named.
  expect_forms<GithubRepo>({
      {R"({"full_name":"o/r","private":true,"archived":false,"fork":false,"default_branch":"main","open_pulls":2,)"
       R"("html_url":"u"})",
       R"({"full_name":"o/r","description":null,"private":true,"archived":false,"fork":false,"default_branch":"main",)"
       R"("pushed_at":null,"open_pulls":2,"default_checks":"none","html_url":"u","owner_kind":"organization"})"},
      {R"(["o/r"])", "refused: invalid length 2, expected struct GithubRepo with 11 elements"},
      {R"({"full_name":"o/r","private":true,"archived":false,"fork":false,"fork":true})",
       "refused: duplicate field `fork`"},
      {R"({"full_name":"o/r","archived":false,"fork":false,"default_branch":"main","open_pulls":2})",
       "refused: missing field `private`"},
      {R"({"full_name":"o/r","private":true,"archived":false,"fork":false,"default_branch":"m","open_pulls":2,)"
       R"("html_url":"u","default_checks":"passed"})",
       "refused: unknown variant `passed`, expected one of `none`, `pending`, `success`, `failure`"},
  });
  // With two variants the error says "`approved` or `changes_requested`" rather than "expected one
  // of". There is no pending decision; an open one is null, as in kPull.
  expect_forms<GithubPull>({
      {kPull},
      {R"({"repo":"o/r","number":7,"title":"t","author":"a","author_id":9,"draft":false,)"
       R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:06Z","head_ref":"f","head_sha":"ab",)"
       R"("base_ref":"main","html_url":"u","review_decision":"pending"})",
       "refused: unknown variant `pending`, expected `approved` or `changes_requested`"},
      {R"(["o/r",7,"t","a",9])", "refused: invalid length 5, expected struct GithubPull with 18 elements"},
  });
  // The first four fields are required, the last two are written as null when the array ends
  // early.
  expect_forms<GithubPrFile>({
      {R"(["a","modified",1,2])",
       R"({"filename":"a","status":"modified","additions":1,"deletions":2,"previous_filename":null,"patch":null})"},
      {R"(["a","modified",1])", "refused: invalid length 3, expected struct GithubPrFile with 6 elements"},
  });
  // Four values give "invalid length 5" because position 4 may be missing and position 5 may not.
  // Elements of pull_numbers are checked one by one, so a single -1 refuses the whole run.
  expect_forms<GithubWorkflowRun>({
      {R"(["o/r",1,"ci","t"])", "refused: invalid length 5, expected struct GithubWorkflowRun with 15 elements"},
      {R"({"repo":"o/r","id":1,"name":"ci","display_title":"t","head_sha":"ab","event":"push","status":"queued",)"
       R"("run_attempt":1,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z","html_url":"u",)"
       R"("pull_numbers":[-1]})",
       "refused: invalid value: integer `-1`, expected u64"},
  });
  // Account, auth, repos and pulls are enough. Missing issues and runs become empty lists, but
  // null issues are refused. The nested auth is filled out with its own nulls on the way back.
  expect_forms<GithubSnapshot>({
      {ids(R"({"account_id":"$1","auth":{"token_set":false},"repos":[],"pulls":[]})"),
       ids(R"({"account_id":"$1","auth":{"token_set":false,"login":null,"app":null,"source":null},"repos":[],)"
                R"("pulls":[],"issues":[],"runs":[],"fetched_at":null,"rate":null,"last_error":null,"fast":false})")},
      {ids(R"({"account_id":"$1","auth":{"token_set":false},"repos":[],"pulls":[],"issues":null})"),
       "refused: invalid type: null, expected a sequence"},
      {ids(R"(["$1",{"token_set":false},[]])"), "refused: invalid length 3, expected struct GithubSnapshot with 10 elements"},
  });
}

TEST(GithubDetails, RequiredListsAndDefaultedTexts) {
  // In the array row five values are given, up to merged at position 4. mergeable and
  // mergeable_state at 5 and 6 may be missing, additions at 7 may not, hence "invalid length 7".
  // In the object row a review without a body gets an empty text, and one without submitted_at
  // gets null.
  expect_forms<GithubPullDetail>({
      {ids(std::string(R"({"account_id":"$1","pull":)") + kPull +
                R"(,"state":"open","merged":false,"additions":1,"deletions":0,"changed_files":1,"checks":[],)"
                R"("reviews":[{"id":1,"author":"r","state":"APPROVED","html_url":"u"}],"comments":[],"files":[]})"),
       ids(std::string(R"({"account_id":"$1","pull":)") + kPull +
                R"(,"body":"","state":"open","merged":false,"mergeable":null,"mergeable_state":null,"additions":1,)"
                R"("deletions":0,"changed_files":1,"checks":[],"reviews":[{"id":1,"author":"r","state":"APPROVED",)"
                R"("body":"","submitted_at":null,"html_url":"u"}],"comments":[],"files":[],"files_truncated":false})")},
      {ids(std::string(R"(["$1",)") + kPull + R"(,"","open",false])"),
       "refused: invalid length 7, expected struct GithubPullDetail with 15 elements"},
  });
  // actions_job is required although it comes last. The array of five therefore fails at position
  // 7, after two fields that may be missing.
  expect_forms<GithubCheckRun>({
      {R"({"id":1,"name":"n","status":"s","html_url":"u"})", "refused: missing field `actions_job`"},
      {R"([1,"n","s",null,"u"])", "refused: invalid length 7, expected struct GithubCheckRun with 8 elements"},
  });
  // A comment needs a real created_at, unlike a review, whose submitted_at may be null.
  expect_forms<GithubComment>({{R"({"id":1,"author":"a","body":"b","created_at":null,"html_url":"u"})", "refused: invalid type: null..."}});
  // The text after the issue may be missing, so two values fail at position 3 and not at 2.
  expect_forms<GithubIssueDetail>({
      {ids(R"(["$1",{"repo":"o/r","number":1,"title":"t","author":"a","author_id":1,"comments":0,)"
                R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z","html_url":"u"}])"),
       "refused: invalid length 3, expected struct GithubIssueDetail with 7 elements"},
  });
  // A change without an old value is accepted and written with old as null. created has no
  // default, so a missing flag is not read as false.
  expect_forms<WorkItemHistoryEntry>({
      {R"({"at":"2024-01-02T03:04:05Z","actor":"a","created":true,"changes":[{"field":"State","new":"Done","format":"text"}]})",
       R"({"at":"2024-01-02T03:04:05Z","actor":"a","created":true,"changes":[{"field":"State","old":null,"new":"Done",)"
       R"("format":"text"}]})"},
      {R"({"at":"2024-01-02T03:04:05Z","actor":"a","changes":[]})", "refused: missing field `created`"},
  });
  // old and new may be null or absent, but format, the last position, may not: three values are
  // one too few.
  expect_forms<WorkItemFieldChange>({
      {R"({"field":"f"})", "refused: missing field `format`"},{R"(["f",null,null])", "refused: invalid length 3, expected struct WorkItemFieldChange with 4 elements"}});
}

TEST(GithubActions, TaggedByKind) {
  // kind selects the members that apply: approve may lack a body, request_changes may not, and
  // close ignores one. A number counts kinds from 0 in the order of the error text, so 7 is
  // rerun_failed_checks. The array lengths leave out the kind, so two values after merge exceed
  // its one method.
  expect_forms<GithubPullAction>({
      {R"({"kind":"approve"})", R"({"kind":"approve","body":null})"},
      {R"({"kind":"merge","method":"squash"})"},
      {R"({"kind":"merge","method":1})", "refused: invalid type: integer `1`, expected string or map"},
      {R"({"kind":"request_changes"})", "refused: missing field `body`"},
      {R"({"kind":"close","body":"x"})", R"({"kind":"close"})"},
      {R"({"kind":7})", R"({"kind":"rerun_failed_checks"})"},
      {R"(["merge","rebase","x"])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"assign_me"})",
       "refused: unknown variant `assign_me`, expected one of `approve`, `request_changes`, `comment`, `merge`, "
       "`close`, `reopen`, `mark_ready`, `rerun_failed_checks`"},
  });
  // Four kinds exist, numbered 0 to 3, which makes 4 the first refused. In the array form a
  // comment without its body has length 0.
  expect_forms<GithubIssueAction>({
      {R"({"kind":"comment","body":null})", "refused: invalid type: null, expected a string"},
      {R"(["comment"])", "refused: invalid length 0, expected struct variant GithubIssueAction::Comment with 1 element"},
      {R"({"kind":4})", "refused: invalid value: integer `4`, expected variant index 0 <= i < 4"},
  });
  // The name for a run is rerun_failed; the longer rerun_failed_checks belongs to GithubPullAction
  // and is refused here.
  expect_forms<GithubRunAction>({
      {R"({"kind":"cancel"})"},
      {R"({"kind":"rerun_failed_checks"})",
       "refused: unknown variant `rerun_failed_checks`, expected one of `rerun_failed`, `rerun`, `cancel`"},
  });
}

TEST(GithubProjectBoards, ItemsAreRequiredAndDraftsHaveNoRepository) {
  // Id, kind and title are enough. A draft issue is written with null repo, number and state, so
  // code using an item must cope with their absence. Note that the kind is lower case.
  expect_forms<GithubProjectItem>({
      {R"(["i","draft_issue","t"])",
       R"({"id":"i","kind":"draft_issue","title":"t","repo":null,"number":null,"state":null,"draft":false,)"
       R"("assignees":[],"labels":[],"url":null,"status":null})"},
      {R"({"id":"i","kind":"Issue","title":"t"})",
       "refused: unknown variant `Issue`, expected one of `issue`, `pull_request`, `draft_issue`"},
  });
  // items must be sent even when empty, while options defaults to an empty list. The array row
  // ends after project, and positions 2 and 3 may be missing, so the refusal names length 4.
  expect_forms<GithubProjectBoard>({
      {ids(R"(["$1",{"id":"p","owner":"o","number":1,"title":"t","url":"u"}])"),
       "refused: invalid length 4, expected struct GithubProjectBoard with 6 elements"},
      {ids(R"({"account_id":"$1","project":{"id":"p","owner":"o","number":1,"title":"t","url":"u"},"items":[]})"),
       ids(R"({"account_id":"$1","project":{"id":"p","owner":"o","number":1,"title":"t","closed":false,"url":"u"},)"
                R"("status_field_id":null,"options":[],"items":[],"truncated":false})")},
  });
  // closed at position 4 defaults to false, as the board row above shows; url at position 5 is
  // required.
  expect_forms<GithubProject>({{R"(["p","o",1,"t"])", "refused: invalid length 5, expected struct GithubProject with 6 elements"}});
}

TEST(GithubNotifyCursor, SetsAndNumberedMaps) {
  // The lists act as sets: b, a, b is written as a, b. The inner keys of mine are numbers in text
  // form and are ordered by value, so 3 comes before 12, where text order would put 12 first.
  // Negative or non-numeric keys are refused.
  expect_forms<github::NotifyCursor>({
      {"{}", R"({"review_requested":[],"failed":[],"approved":[],"mine":{}})"},
      {R"({"review_requested":["b","a","b"],"mine":{"o/r":{"12":"x","3":"y"}}})",
       R"({"review_requested":["a","b"],"failed":[],"approved":[],"mine":{"o/r":{"3":"y","12":"x"}}})"},
      {R"({"mine":{"o/r":{"-1":"x"}}})", "refused: ..."},
      {R"({"mine":{"o/r":{"ab":"x"}}})", "refused: ..."},
      {R"({"failed":null})", "refused: invalid type: null, expected a sequence"},
  });
}

}  // namespace
}  // namespace wendro
