// Forge replies: the optional ids written as null, the optional keys an array may end before,
// full-range numbers, and the plugin pass-through body of any JSON type.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(GithubReplies, RequiredFlagsAndNumbers) {
  expect_replies({
      {R"({"type":"github_repo_issues","account_id":"$1","repo":"o/r","issues":[]})",
       "refused: missing field `truncated`"},
      {R"({"type":"github_repo_issues","account_id":"$1","repo":"o/r","issues":[],"truncated":"true"})",
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"github_repo_issues","account_id":"$1","repo":"o/r","issues":[],"truncated":false})", ""},
      {R"(["github_repo_issues","$1","o/r",[]])",
       "refused: invalid length 3, expected struct variant ServerMessage::GithubRepoIssues with 4 elements"},
      {R"(["github_repo_issues","$1","o/r",[],true,1])", "refused: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"github_action_result","request_id":"r","account_id":"$1","repo":"o/r","number":-1,"ok":true,)"
       R"("message":""})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"github_action_result","request_id":"r","account_id":"$1","repo":"o/r","number":2.5,"ok":true,)"
       R"("message":""})",
       "refused: invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"github_action_result","request_id":"r","account_id":"$1","repo":"o/r",)"
       R"("number":18446744073709551615,"ok":false,"message":"merge blocked"})",
       ""},
      {R"({"type":"github_check_log","account_id":"$1","repo":"o/r","check_run_id":1,"log":"","truncated":false,)"
       R"("x":[1]})",
       R"({"type":"github_check_log","account_id":"$1","repo":"o/r","check_run_id":1,"log":"","truncated":false})"},
      {R"({"type":"project_repos","x":1})", "refused: missing field `node_id`"},
      {R"({"type":"project_repos","node_id":"n","projects":[]})",
       "refused: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"github_project_board","board":{"account_id":"$1","project":{"id":"p","owner":"o","number":1,)"
       R"("title":"t","url":"u"},"items":[]},"board":2})",
       "refused: duplicate field `board`"},
      {R"({"type":"github_project_board","board":{"account_id":"$1"}})", "refused: missing field `project`"},
      {R"({"type":"github_token_saved","account_id":"$1","auth":{"token_set":true}})",
       R"({"type":"github_token_saved","account_id":"$1","auth":{"token_set":true,"login":null,"app":null,)"
       R"("source":null}})"},
  });
}

TEST(GithubReplies, OptionalKeysWrittenAsNull) {
  expect_replies({
      {R"(["github_project_item_moved","r","$1","p","i",true,"m"])",
       R"({"type":"github_project_item_moved","request_id":"r","account_id":"$1","project_id":"p","item_id":"i",)"
       R"("ok":true,"message":"m","missing_scope":null})"},
      {R"(["github_project_item_moved","r","$1","p","i",true])",
       "refused: invalid length 5, expected struct variant ServerMessage::GithubProjectItemMoved with 7 elements"},
      {R"({"type":"github_project_error","account_id":"$1","message":"m"})",
       R"({"type":"github_project_error","account_id":"$1","project_id":null,"message":"m","missing_scope":null})"},
      {R"(["github_project_error","$1"])",
       "refused: invalid length 2, expected struct variant ServerMessage::GithubProjectError with 4 elements"},
      {R"(["github_project_error"])",
       "refused: invalid length 0, expected struct variant ServerMessage::GithubProjectError with 4 elements"},
      {R"({"type":"github_project_error","account_id":"$1","project_id":null,"project_id":"p","message":"m"})",
       "refused: duplicate field `project_id`"},
      {R"({"type":"github_error","message":"m"})",
       R"({"type":"github_error","account_id":null,"request_id":null,"message":"m"})"},
      {R"({"type":"github_error","account_id":"a","message":"m"})",
       "refused: UUID parsing failed: invalid length: found 1"},
      {R"(["github_error"])", "refused: invalid length 2, expected struct variant ServerMessage::GithubError with 3 elements"},
      {R"(["github_error",null,"r"])",
       "refused: invalid length 2, expected struct variant ServerMessage::GithubError with 3 elements"},
  });
}

TEST(AzureDevopsReplies, PassThroughBodyAndErrors) {
  expect_replies({
      {R"({"type":"azure_devops_plugin_response","status":200,"body":{"b":1,"a":[null]}})",
       R"({"type":"azure_devops_plugin_response","status":200,"body":{"a":[null],"b":1}})"},
      {R"({"type":"azure_devops_plugin_response","status":200,"body":{},"error":null})",
       R"({"type":"azure_devops_plugin_response","status":200,"body":{}})"},
      {R"({"type":"azure_devops_plugin_response","status":204,"body":null})", ""},
      {R"({"type":"azure_devops_plugin_response","status":200})", "refused: missing field `body`"},
      {R"(["azure_devops_plugin_response",404,"not found"])",
       R"({"type":"azure_devops_plugin_response","status":404,"body":"not found"})"},
      {R"(["azure_devops_plugin_response",404])",
       "refused: invalid length 1, expected struct variant ServerMessage::AzureDevopsPluginResponse with 3 elements"},
      {R"({"type":"azure_devops_plugin_response","status":65535,"body":1})", ""},
      {R"({"type":"azure_devops_plugin_response","status":65536,"body":1})",
       "refused: invalid value: integer `65536`, expected u16"},
      {R"({"type":"azure_devops_plugin_response","status":-1,"body":1})",
       "refused: invalid value: integer `-1`, expected u16"},
      {R"({"type":"azure_devops_plugin_response","status":200,"body":1,"error":null,"error":"x"})",
       "refused: duplicate field `error`"},
      {R"({"type":"azure_devops_error","message":"m"})",
       R"({"type":"azure_devops_error","account_id":null,"request_id":null,"message":"m"})"},
      {R"(["azure_devops_error",null,null,"text"])",
       R"({"type":"azure_devops_error","account_id":null,"request_id":null,"message":"text"})"},
      {"[\"azure_devops_error\"]",
       "refused: invalid length 2, expected struct variant ServerMessage::AzureDevopsError with 3 elements"},
      {R"(["azure_devops_error",null])",
       "refused: invalid length 2, expected struct variant ServerMessage::AzureDevopsError with 3 elements"},
      {R"(["azure_devops_error",null,null])",
       "refused: invalid length 2, expected struct variant ServerMessage::AzureDevopsError with 3 elements"},
      {R"({"type":"azure_devops_error"})", "refused: missing field `message`"},
  });
}

TEST(AzureDevopsReplies, LogsActivityAndActions) {
  expect_replies({
      {R"({"type":"azure_devops_build_log","account_id":"$1","project":"p","build_id":1,"log_id":2,"log":"",)"
       R"("truncated":null})",
       "refused: invalid type: null, expected a boolean"},
      {R"({"type":"azure_devops_build_log","account_id":"$1","project":"p","build_id":7.0,"log_id":2,"log":"",)"
       R"("truncated":false})",
       "refused: invalid type: floating point `7.0`, expected u64"},
      {R"({"type":"azure_devops_build_log","account_id":"$1","project":"p","build_id":18446744073709551615,)"
       R"("log_id":2,"log":"","truncated":false})",
       ""},
      {R"({"type":"azure_devops_activity","account_id":"$1","items":[]})", ""},
      {R"({"type":"azure_devops_activity","account_id":"$1","items":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"azure_devops_action_result","request_id":"r","account_id":"$1","target":"pull","id":1})",
       "refused: missing field `ok`"},
      {R"({"type":"azure_devops_accounts","accounts":[],"x":{}})", R"({"type":"azure_devops_accounts","accounts":[]})"},
      {R"({"type":"azure_devops_accounts","accounts":null})", "refused: invalid type: null, expected a sequence"},
      {R"(["azure_devops_accounts",[]])", R"({"type":"azure_devops_accounts","accounts":[]})"},
      {R"(["azure_devops_accounts",[],[]])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"azure_devops_accounts","accounts":[{"id":"$1"}]})", "refused: missing field `name`"},
  });
}

TEST(GitlabReplies, AccountsTokensAndErrors) {
  expect_replies({
      {R"({"type":"gitlab_accounts","accounts":[]})", ""},
      {R"({"type":"gitlab_token_result","auth":{"token_set":true}})", "refused: missing field `account_id`"},
      {R"({"type":"gitlab_token_result"})", "refused: missing field `account_id`"},
      {R"({"type":"gitlab_token_result","account_id":null,"auth":{"token_set":true}})",
       "refused: invalid type: null, expected a formatted UUID string"},
      {R"({"type":"gitlab_error","account_id":null,"message":"m"})", ""},
      {R"({"type":"gitlab_error","message":"m"})", R"({"type":"gitlab_error","account_id":null,"message":"m"})"},
      {R"(["gitlab_error"])", "refused: invalid length 1, expected struct variant ServerMessage::GitlabError with 2 elements"},
      {R"(["gitlab_error","$1"])",
       "refused: invalid length 1, expected struct variant ServerMessage::GitlabError with 2 elements"},
      {R"(["gitlab_error",null,"m"])", R"({"type":"gitlab_error","account_id":null,"message":"m"})"},
      {R"({"type":"gitlab_error","account_id":null,"account_id":"$1","message":"m"})",
       "refused: duplicate field `account_id`"},
      {R"({"type":"gitlab_snapshot","snapshot":{"account_id":"$1","auth":{"token_set":false}},"x":1})",
       R"({"type":"gitlab_snapshot","snapshot":{"account_id":"$1","auth":{"token_set":false,"username":null},)"
       R"("projects":[],"open_merge_requests":[],"fetched_at":null,"last_error":null}})"},
  });
}

TEST(ForgeReplies, DebugForms) {
  EXPECT_EQ(reply_debug(R"({"type":"github_error","message":"m"})"),
            R"(GithubError { account_id: None, request_id: None, message: "m" })");
  EXPECT_EQ(reply_debug(R"({"type":"azure_devops_plugin_response","status":200,"body":{"b":[1,"x"],"a":null}})"),
            R"(AzureDevopsPluginResponse { status: 200, body: {"a":null,"b":[1,"x"]}, error: None })");
}

}  // namespace
}  // namespace wendro::protocoltest
