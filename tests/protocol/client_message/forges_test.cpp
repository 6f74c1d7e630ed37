// Forge requests: token sources, nested actions and their refusals, positional forms, the
// plugin pass-through body, and the tokens and keys hidden in debug forms.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Splices rest, unescaped, between the account_id value and the closing brace, so rest must be
// empty or start with a comma. With the type "set_gitlab_token" and the rest ,"token":3 the object
// ends in ,"token":3} after the id. The same helper builds inputs and expected texts, where the
// order type, account_id, then the rest has to match the written form.
std::string on_account(std::string_view type, std::string_view rest = "") {
  // Doubled braces are literal braces to fmt, so the run at the end is the placeholder for rest
  // followed by one closing brace.
  return fmt::format(R"({{"type":"{}","account_id":"{}"{}}})", type, kId, rest);
}

// Covers how a token source is spelled and which fields may be left out. Variant names are matched
// by case, so "Pasted" is refused, while the map form {"gh_cli":null} is read and written back as
// the plain string. An account_id does not stand in for the id that delete_github_account needs.
TEST(ForgeRequests, GithubAccountsAndTokens) {
  const std::string id(kId);
  // In a row, a second string starting with "refused: " is the error text; JSON there is the form
  // expected back. Positional lengths leave out the type name: an array of type, id and "t" counts
  // as 2 of 3 and is refused, while import_github_token_from_gh passes with 1 of 2 because
  // run_as_user may be absent. A null still counts as a first occurrence, so a second run_as_user
  // is a duplicate. Surplus keys are dropped from an object, but surplus elements make an array
  // fail.
  expect_cases({
      {on_account("set_github_token", R"(,"token":"t")"), "refused: missing field `source`"},
      {on_account("set_github_token", R"(,"token":"t","source":"Pasted")"),
       "refused: unknown variant `Pasted`, expected one of `pasted`, `wendro_account`, `gh_cli`"},
      {on_account("set_github_token", R"(,"token":"t","source":{"gh_cli":null})"),
       on_account("set_github_token", R"(,"token":"t","source":"gh_cli")")},
      {R"(["set_github_token",")" + id + R"(","t"])",
       "refused: invalid length 2, expected struct variant ClientMessage::SetGithubToken with 3 elements"},
      {on_account("import_github_token_from_gh"), on_account("import_github_token_from_gh", R"(,"run_as_user":null)")},
      {R"(["import_github_token_from_gh",")" + id + R"("])",
       on_account("import_github_token_from_gh", R"(,"run_as_user":null)")},
      {R"(["import_github_token_from_gh"])",
       "refused: invalid length 0, expected struct variant ClientMessage::ImportGithubTokenFromGh with 2 elements"},
      {on_account("import_github_token_from_gh", R"(,"run_as_user":null,"run_as_user":"u")"),
       "refused: duplicate field `run_as_user`"},
      {on_account("delete_github_account"), "refused: missing field `id`"},
      {on_account("set_github_app", R"(,"app_id":"1","private_key":"k")"),
       "refused: invalid type: string \"1\", expected u64"},
      {on_account("set_github_app", R"(,"app_id":-1,"private_key":"k")"), "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"save_github_account","account":{"name":"n"}})", "refused: missing field `id`"},
      {R"(["list_github_accounts",1])", "refused: invalid length 1, expected 0 elements in sequence"},
      {on_account("list_github_accounts"), R"({"type":"list_github_accounts"})"},
  });
}

// Checks the action object nested inside a request. Its kind decides which fields apply: approve
// gains a null body, close drops a body it was given, and comment is refused without one.
TEST(ForgeRequests, GithubActions) {
  // Ends in "action": plus the brace that on_account adds, so it is not valid JSON until an action
  // has been spliced in.
  const std::string pull = on_account("github_pull_action", R"(,"repo":"o/r","number":1,"action":)");
  const auto with_action = [&](std::string_view action) {
    // Cuts off that final brace, appends the action as raw JSON, then adds request_id and closes
    // the object again. The action argument must therefore be a complete JSON value, such as an
    // object or a quoted string.
    return pull.substr(0, pull.size() - 1) + std::string(action) + R"(,"request_id":"r"})";
  };
  // The row that subtracts 11 removes ,"action":} exactly: one comma, eight characters for the
  // quoted key, a colon and a brace. What remains ends at "number":1, and although request_id is
  // then absent too, the refusal names action. A nested action may also be an array led by its
  // kind, and that kind is again left out of the count, so ["rerun",1] has length 1.
  expect_cases({
      {with_action(R"({"kind":"approve"})"),
       on_account("github_pull_action", R"(,"repo":"o/r","number":1,"action":{"kind":"approve","body":null},"request_id":"r")")},
      {with_action(R"({"kind":"merge","method":null})"), ""},
      {with_action(R"({"kind":"merge"})"), with_action(R"({"kind":"merge","method":null})")},
      {with_action(R"({"kind":"close","body":"x"})"),
       on_account("github_pull_action", R"(,"repo":"o/r","number":1,"action":{"kind":"close"},"request_id":"r")")},
      {with_action(R"({"kind":"merge","method":"fast"})"),
       "refused: unknown variant `fast`, expected one of `merge`, `squash`, `rebase`"},
      {with_action(R"({"kind":"comment"})"), "refused: missing field `body`"},
      {with_action(R"({"body":"x"})"), "refused: missing field `kind`"},
      {with_action(R"("close")"), "refused: invalid type: string \"close\", expected internally tagged enum GithubPullAction"},
      {pull.substr(0, pull.size() - 11) + "}", "refused: missing field `action`"},
      {on_account("github_run_action", R"(,"repo":"o/r","run_id":1,"action":["rerun",1],"request_id":"r")"),
       "refused: invalid length 1, expected 0 elements in sequence"},
      {on_account("get_github_run", R"(,"repo":"o/r","run_id":"9981")"), "refused: invalid type: string \"9981\", expected u64"},
      {on_account("github_project_item_move", R"(,"project_id":"p","item_id":"i","field_id":"f","request_id":"r")"),
       on_account("github_project_item_move",
                  R"(,"project_id":"p","item_id":"i","field_id":"f","option_id":null,"request_id":"r")")},
      {R"(["github_project_item_move",")" + std::string(kId) + R"(","p","i","f"])",
       "refused: invalid length 4, expected struct variant ClientMessage::GithubProjectItemMove with 6 elements"},
      {R"({"type":"get_project_repos","node_id":"n"})", "refused: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["create_pull_worktree",")" + std::string(kId) + R"(",7])",
       R"({"type":"create_pull_worktree","project_id":")" + std::string(kId) + R"(","number":7,"source_branch":null})"},
  });
}

// The plugin rows pin down the difference between absent, null and false. A null body is treated
// as absent and left out, while false is a real body and is kept. The json_patch flag is written
// as false when absent, yet an explicit null for it is refused.
TEST(ForgeRequests, AzureDevopsAndGitlab) {
  const std::string id(kId);
  // Left without its closing brace on purpose: each row that uses it appends further keys, if any,
  // and the brace.
  const std::string plugin = R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":")" + id +
                             R"(","org":"o","method":"GET","path":"/_apis/x")";
  // Five positional values are enough for the seven-field plugin request, but four are not, since
  // path has no default. Methods must be upper case. Instants are normalised to UTC, so 10:00 at
  // +02:00 is written as 08:00Z. A pull_id of 7.0 is refused even though its value is whole. In
  // the last row on_account has already written account_id, so the second one is a duplicate
  // although both values are equal.
  expect_cases({
      {plugin + "}", plugin + R"(,"json_patch":false})"},
      {plugin + R"(,"body":null})", plugin + R"(,"json_patch":false})"},
      {plugin + R"(,"body":false})", plugin + R"(,"body":false,"json_patch":false})"},
      {plugin + R"(,"json_patch":null})", "refused: invalid type: null, expected a boolean"},
      {R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":")" + id + R"(","org":"o","method":"get","path":"/"})",
       "refused: unknown variant `get`, expected one of `GET`, `POST`, `PATCH`, `PUT`, `DELETE`"},
      {R"(["azure_devops_plugin_request","p",")" + id + R"(","o","PUT","/"])",
       R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":")" + id +
           R"(","org":"o","method":"PUT","path":"/","json_patch":false})"},
      {R"(["azure_devops_plugin_request","p",")" + id + R"(","o","PUT"])",
       "refused: invalid length 4, expected struct variant ClientMessage::AzureDevopsPluginRequest with 7 elements"},
      {R"(["use_azure_devops_az_cli"])",
       "refused: invalid length 0, expected struct variant ClientMessage::UseAzureDevopsAzCli with 2 elements"},
      {R"(["refresh_azure_devops",")" + id + R"(",1])", "refused: invalid length 2, expected 1 element in sequence"},
      {on_account("get_azure_devops_pull", R"(,"repo":"r","pull_id":7.0)"),
       "refused: invalid type: floating point `7.0`, expected u64"},
      {on_account("get_azure_devops_activity", R"(,"from":"2026-01-02T10:00:00+02:00","to":"2026-01-02T08:00:00Z")"),
       on_account("get_azure_devops_activity", R"(,"from":"2026-01-02T08:00:00Z","to":"2026-01-02T08:00:00Z")")},
      {on_account("azure_devops_work_item_action", R"(,"org":"o","id":1,"request_id":"r")"), "refused: missing field `action`"},
      {R"(["get_azure_devops_build_log",")" + id + R"(","o/p",1])",
       "refused: invalid length 3, expected struct variant ClientMessage::GetAzureDevopsBuildLog with 4 elements"},
      {R"({"type":"set_gitlab_token","token":"t"})", "refused: missing field `account_id`"},
      {on_account("set_gitlab_token", R"(,"token":3)"), "refused: invalid type: integer `3`, expected a string"},
      {on_account("refresh_gitlab", R"(,"account_id":")" + id + "\""), "refused: duplicate field `account_id`"},
  });
}

// Compares the complete debug text, so a secret that leaked into another field, a renamed field or
// a changed field order would all fail here. Account ids and app_id stay readable; the token, code
// and private key are replaced.
TEST(ForgeRequests, DebugFormsHideTokensCodesAndKeys) {
  const std::string id(kId);
  // The input uses the JSON spelling "pasted" while the debug form prints the variant name Pasted.
  // A request without fields prints just its name, with no braces.
  const struct {
    std::string input, debug;
  } cases[] = {
      {on_account("set_github_token", R"(,"token":"s3cret","source":"pasted")"),
       "SetGithubToken { account_id: " + id + ", token: <redacted>, source: Pasted }"},
      {on_account("create_github_app_from_manifest", R"(,"code":"s3cret")"),
       "CreateGithubAppFromManifest { account_id: " + id + ", code: <redacted> }"},
      {on_account("set_github_app", R"(,"app_id":1,"private_key":"s3cret")"),
       "SetGithubApp { account_id: " + id + ", app_id: 1, private_key: <redacted> }"},
      {on_account("set_azure_devops_token", R"(,"token":"s3cret")"),
       "SetAzureDevopsToken { account_id: " + id + ", token: <redacted> }"},
      {on_account("set_gitlab_token", R"(,"token":"s3cret")"), "SetGitlabToken { account_id: " + id + ", token: <redacted> }"},
      {R"({"type":"list_gitlab_accounts"})", "ListGitlabAccounts"},
  };
  // The input is streamed into the failure message because the rows carry no name of their own.
  for (const auto& c : cases) EXPECT_EQ(debug_of(c.input), c.debug) << c.input;
}

}  // namespace
}  // namespace wendro::clientmsgtest
