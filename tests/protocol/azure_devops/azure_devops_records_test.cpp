#include <gtest/gtest.h>

#include <limits>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/azure_devops/notify_cursor.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;
using recordtest::ids;


TEST(AzureDevopsAccounts, DefaultsAndSignIn) {
  expect_forms<AzureDevopsAccountConfig>({
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1"})"),
       ids(R"({"id":"$1","name":"n","host_node_id":"$1","standby_node_ids":[],"base_url":"https://dev.azure.com",)"
                R"("organizations":[],"poll_interval_secs":60,"merge_strategy":"squash","delete_source_branch":true,)"
                R"("pinned":[],"hidden":[],"purpose":"browse"})")},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","delete_source_branch":null})"),
       "refused: invalid type: null, expected a boolean"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","poll_interval_secs":60.0})"),
       "refused: invalid type: floating point `60.0`, expected u32"},
      {ids(R"({"id":"$1","name":"n","host_node_id":"$1","merge_strategy":"fast_forward"})"),
       "refused: unknown variant `fast_forward`, expected one of `no_fast_forward`, `squash`, `rebase`, `rebase_merge`"},
      {ids(R"(["$1","n"])"), "refused: invalid length 2, expected struct AzureDevopsAccountConfig with 12 elements"},
  });
  expect_forms<SharedAzureDevopsConfig>({{"{}", R"({"accounts":[],"updated_at":0})"}});
  expect_forms<AzureDevopsAuth>({
      {"[true]", R"({"token_set":true,"source":null,"display_name":null,"unique_name":null,"user_ids":[]})"},
      {"[]", "refused: invalid length 0, expected struct AzureDevopsAuth with 5 elements"},
      {"[true,null,null,null,[],1]", "refused: invalid length 6, expected 5 elements in sequence"},
      {R"({"token_set":true,"source":"PAT"})", "refused: unknown variant `PAT`, expected `pat` or `az_cli`"},
      {R"({"token_set":true,"token":"x"})",
       R"({"token_set":true,"source":null,"display_name":null,"unique_name":null,"user_ids":[]})"},
  });
}

TEST(AzureDevopsAccounts, CredentialLeavesOutWhatItDoesNotHold) {
  expect_forms<AzureDevopsCredential>({
      {R"({"source":"az_cli"})",
       R"({"source":"az_cli","base_url":null,"display_name":null,"unique_name":null,"user_id":null,"updated_at":0})"},
      {R"(["pat",null,"tok"])",
       R"({"source":"pat","base_url":null,"token":"tok","display_name":null,"unique_name":null,"user_id":null,)"
       R"("updated_at":0})"},
      {R"({"token":"t"})", "refused: missing field `source`"},
      {R"([])", "refused: invalid length 0, expected struct AzureDevopsCredential with 9 elements"},
  });
  recordtest::expect_secrets_hidden<AzureDevopsCredential>(R"({"source":"pat","token":"PATSECRET"})", {"PATSECRET"});
}

constexpr const char* kPull =
    R"({"repo":"o/p/r","id":7,"title":"t","author":"A","author_id":"a1","draft":false,)"
    R"("created_at":"2024-05-01T10:00:00Z","source_branch":"f","target_branch":"main","source_commit":null,)"
    R"("merge_status":null,"labels":[],"reviewers":[{"id":"r","display_name":"R","unique_name":null,)"
    R"("vote":"approved_with_suggestions","is_required":false,"is_container":false}],"checks":"none",)"
    R"("auto_complete":false,"web_url":"u"})";

constexpr const char* kWorkItem =
    R"({"org":"o","project":"p","id":1,"title":"t","work_item_type":"Bug","state":"Active","assigned_to":null,)"
    R"("priority":2,"tags":[],"iteration_path":null,"parent_id":null,"parent_title":null,"remaining_work":3.0,)"
    R"("created_at":"2024-05-01T10:00:00Z","changed_at":"2024-05-01T10:00:00Z","web_url":"u"})";

TEST(AzureDevopsSnapshots, EntriesReadAndWriteBack) {
  expect_forms<AzureDevopsPull>({
      {kPull},
      {R"({"repo":"o/p/r","id":7,"title":"t","author":"A","author_id":"a1","draft":false,)"
       R"("created_at":"2024-05-01T12:00:00+02:00","source_branch":"f","target_branch":"main","web_url":"u"})",
       R"({"repo":"o/p/r","id":7,"title":"t","author":"A","author_id":"a1","draft":false,)"
       R"("created_at":"2024-05-01T10:00:00Z","source_branch":"f","target_branch":"main","source_commit":null,)"
       R"("merge_status":null,"labels":[],"reviewers":[],"checks":"none","auto_complete":false,"web_url":"u"})"},
      {R"({"repo":"r","created_at":null})", "refused: invalid type: null, expected an RFC 3339 formatted date and time string"},
  });
  expect_forms<AzureDevopsReviewer>({
      {R"(["r","R",null,"approved"])",
       R"({"id":"r","display_name":"R","unique_name":null,"vote":"approved","is_required":false,"is_container":false})"},
      {R"(["r","R",null])", "refused: invalid length 3, expected struct AzureDevopsReviewer with 6 elements"},
      {R"({"id":"r","display_name":"R","vote":10})", "refused: invalid type: integer `10`, expected string or map"},
  });
  expect_forms<AzureDevopsRepo>({
      {R"({"key":"o/p/r","id":"i","org":"o","project":"p","name":"r","web_url":""})", "refused: missing field `open_pulls`"},
      {R"({"key":"o/p/r","id":"i","org":"o","project":"p","name":"r","open_pulls":0,"web_url":"",)"
       R"("default_checks":{"success":null}})",
       R"({"key":"o/p/r","id":"i","org":"o","project":"p","name":"r","default_branch":null,"disabled":false,)"
       R"("open_pulls":0,"default_checks":"success","last_activity":null,"web_url":""})"},
  });
  expect_forms<AzureDevopsWorkItem>({
      {kWorkItem},
      {R"(["o","p",1,"t","Bug","Active"])", "refused: invalid length 13, expected struct AzureDevopsWorkItem with 16 elements"},
      {R"({"org":"o","project":"p","id":1,"title":"t","work_item_type":"Bug","state":"Active","priority":-1})",
       "refused: invalid value: integer `-1`, expected u32"},
      {R"({"org":"o","project":"p","id":1,"title":"t","work_item_type":"Bug","state":"Active","remaining_work":"3"})",
       "refused: invalid type: string \"3\", expected f64"},
  });
  expect_forms<AzureDevopsWorkItemState>({
      {R"(["Active","in_progress"])", R"({"name":"Active","category":"in_progress","color":null})"},
      {R"(["Active","InProgress"])",
       "refused: unknown variant `InProgress`, expected one of `proposed`, `in_progress`, `resolved`, `completed`, `removed`"},
  });
  expect_forms<AzureDevopsBuild>({
      {R"({})", "refused: missing field `project`"},
      {R"(["o/p",null,1,"1",2,"d","completed",null,"refs/heads/main",null,"manual",null,null,null,)"
       R"("2024-05-01T10:00:00Z",null,null])",
       "refused: invalid length 17, expected struct AzureDevopsBuild with 18 elements"},
  });
  expect_forms<AzureDevopsTimelineRecord>({
      {R"(["t",null,"Task","n","pending"])",
       R"({"id":"t","parent_id":null,"record_type":"Task","name":"n","state":"pending","result":null,"log_id":null,)"
       R"("started_at":null,"finished_at":null,"error_count":0,"issues":[]})"},
      {R"(["t"])", "refused: invalid length 2, expected struct AzureDevopsTimelineRecord with 11 elements"},
      {R"({"id":"t","record_type":"Task","name":"n","state":"s","error_count":null})", "refused: invalid type: null, expected u64"},
  });
  expect_forms<AzureDevopsSnapshot>({
      {ids(R"(["$1",{"token_set":false}])"), "refused: invalid length 3, expected struct AzureDevopsSnapshot with 13 elements"},
      {ids(R"({"account_id":"$1","auth":{"token_set":false},"repos":[],"pulls":[],"builds":null})"),
       "refused: invalid type: null, expected a sequence"},
  });
}

TEST(AzureDevopsSnapshots, RemainingWorkThatIsNotFiniteIsWrittenAsNull) {
  auto item = rec::read<AzureDevopsWorkItem>(*json::parse(kWorkItem));
  ASSERT_TRUE(item);
  item->remaining_work = std::numeric_limits<double>::infinity();
  EXPECT_NE(rec::to_json(*item).find(R"("remaining_work":null)"), std::string::npos) << rec::to_json(*item);
}

TEST(AzureDevopsDetails, DefaultsPassedOverInTheArrayForm) {
  expect_forms<AzureDevopsPullDetail>({
      {ids(std::string(R"({"account_id":"$1","pull":)") + kPull +
                R"(,"status":"active","policies":[["p","approved",true]],)"
                R"("threads":[{"id":1,"comments":[]}],"files":[]})"),
       ids(std::string(R"({"account_id":"$1","pull":)") + kPull +
                R"(,"description":"","status":"active","policies":[{"name":"p","status":"approved","is_blocking":true,)"
                R"("build_id":null,"web_url":null}],"threads":[{"id":1,"status":null,"file_path":null,"line":null,)"
                R"("comments":[]}],"files":[],"files_truncated":false,"work_item_ids":[]})")},
      {ids(std::string(R"(["$1",)") + kPull + "]"),
       "refused: invalid length 3, expected struct AzureDevopsPullDetail with 9 elements"},
  });
  expect_forms<AzureDevopsThread>({{R"([1])", "refused: invalid length 4, expected struct AzureDevopsThread with 5 elements"}});
  expect_forms<AzureDevopsWorkItemDetail>({
      {ids(std::string(R"(["$1",)") + kWorkItem + R"(,"","",[],[],[]])"),
       "refused: invalid length 7, expected struct AzureDevopsWorkItemDetail with 9 elements"},
  });
  expect_forms<AzureDevopsWorkItemChange>({{R"({"at":"2024-05-01T10:00:00+02:00","summary":"Comment"})",
                                            R"({"at":"2024-05-01T08:00:00Z","summary":"Comment"})"}});
  expect_forms<AzureDevopsLinkedPull>({{"{}", "refused: missing field `repo`"}});
  expect_forms<AzureDevopsWorkItemActivity>({{"{}", "refused: missing field `work_item`"}});
  expect_forms<AzureDevopsBuildDetail>({{"{}", "refused: missing field `account_id`"}});
}

TEST(AzureDevopsActions, TaggedByKind) {
  expect_forms<AzureDevopsPullAction>({
      {R"({"kind":"vote","vote":"approved_with_suggestions"})"},
      {R"({"kind":"vote"})", "refused: missing field `vote`"},
      {R"({"kind":"reply","thread_id":7.0,"body":"x"})", "refused: invalid type: floating point `7.0`, expected u64"},
      {R"({"kind":"complete"})",
       R"({"kind":"complete","strategy":null,"delete_source_branch":null,"transition_work_items":false})"},
      {R"({"kind":"complete","transition_work_items":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["set_auto_complete"])",
       "refused: invalid length 0, expected struct variant AzureDevopsPullAction::SetAutoComplete with 3 elements"},
      {R"({"kind":"set_auto_complete","enabled":false})",
       R"({"kind":"set_auto_complete","enabled":false,"strategy":null,"delete_source_branch":null})"},
      {R"(["mark_ready",1])", "refused: invalid length 1, expected 0 elements in sequence"},
  });
  expect_forms<AzureDevopsWorkItemAction>({
      {R"({"kind":"set_state","state":"Active"})"},
      {R"({"kind":"vote","vote":"rejected"})",
       "refused: unknown variant `vote`, expected one of `comment`, `set_state`, `assign_me`"},
  });
  expect_forms<AzureDevopsBuildAction>({{R"({"kind":"retry_failed","x":1})", R"({"kind":"retry_failed"})"}});
}

TEST(AzureDevopsApiCalls, UnknownKeysAreRefused) {
  expect_forms<AzureDevopsApiCall>({
      {R"({"org":"o","method":"GET","path":"/_apis/x"})", R"({"org":"o","method":"GET","path":"/_apis/x","body":null,"json_patch":false})"},
      {R"({"org":"o","method":"POST","path":"/p","body":{"b":1,"a":[2]},"json_patch":true})",
       R"({"org":"o","method":"POST","path":"/p","body":{"a":[2],"b":1},"json_patch":true})"},
      {R"({"org":"o","method":"get","path":"/p"})",
       "refused: unknown variant `get`, expected one of `GET`, `POST`, `PATCH`, `PUT`, `DELETE`"},
      {R"({"org":"o","method":"GET","path":"/p","extra":1})",
       "refused: unknown field `extra`, expected one of `org`, `method`, `path`, `body`, `json_patch`"},
      {R"(["o","GET"])", "refused: invalid length 2, expected struct AzureDevopsApiCall with 5 elements"},
  });
}

TEST(AzureDevopsNotifyCursor, ListsKeepOrderAndSetsSort) {
  expect_forms<azure_devops::NotifyCursor>({
      {"{}", R"({"user_ids":[],"projects":[],"work_item_orgs":[],"review_requested":[],"failed":[],"approved":[],)"
             R"("mine":{},"work_items":[]})"},
      {R"({"user_ids":["b","a","b"],"projects":["b","a","b"],"mine":{"r":{"10":"x","7":"y"}}})",
       R"({"user_ids":["b","a","b"],"projects":["a","b"],"work_item_orgs":[],"review_requested":[],"failed":[],)"
       R"("approved":[],"mine":{"r":{"7":"y","10":"x"}},"work_items":[]})"},
      {R"({"mine":{"r":{"x":"t"}}})", "refused: ..."},
      {R"({"failed":null})", "refused: invalid type: null, expected a sequence"},
  });
}

}  // namespace
}  // namespace wendro
