// The reply a failed GitHub request gets, kind by kind: actions answer their own result so
// that the request id still matches, the project requests their project replies with the
// scope GitHub said is missing, everything else github_error naming the account it acts on.

#include <gtest/gtest.h>

#include "daemon/forge/github/requests/replies.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::forge {
namespace {

namespace cm = client_message;
namespace sm = server_message;

const Uuid kAccount = *Uuid::parse("11111111-2222-4333-8444-555555555555");

ForgeError scopes(std::string message) {
  return ForgeError(GithubGraphqlError{std::move(message), "INSUFFICIENT_SCOPES"}).context("could not read the boards");
}

TEST(GithubFailureReply, EachKindItsOwnReply) {
  GithubAccountConfig saved;
  saved.id = kAccount;
  const ForgeError plain = ForgeError(Error("boom")).context("outer");
  struct Case {
    const char* name;
    ClientMessage request;
    ForgeError error;
    ServerMessage want;
  };
  const std::vector<Case> cases{
      {"a run action numbers the run",
       ClientMessage::make(cm::GithubRunAction{kAccount, "o/r", 42, GithubRunAction{GithubRunAction::Rerun{}}, "r1"}), plain,
       ServerMessage::make(sm::GithubActionResult{"r1", kAccount, "o/r", 42, false, "outer: boom"})},
      {"a scope named by GitHub",
       ClientMessage::make(cm::GetGithubProjects{kAccount}),
       scopes("Your token has not been granted the required scopes. It needs one of the following scopes: [ 'read:org', 'x']"),
       ServerMessage::make(sm::GithubProjectError{kAccount, std::nullopt,
                                                  "could not read the boards: GitHub GraphQL failed: Your token has not been "
                                                  "granted the required scopes. It needs one of the following scopes: [ "
                                                  "'read:org', 'x']",
                                                  "read:org"})},
      {"the board read's default scope", ClientMessage::make(cm::GetGithubProjectBoard{kAccount, "PVT_1"}), scopes("no list"),
       ServerMessage::make(sm::GithubProjectError{kAccount, "PVT_1", "could not read the boards: GitHub GraphQL failed: no list",
                                                  "read:project"})},
      {"the move's default scope",
       ClientMessage::make(cm::GithubProjectItemMove{kAccount, "PVT_1", "PVTI_2", "F", std::nullopt, "m1"}), scopes("[]"),
       ServerMessage::make(sm::GithubProjectItemMoved{"m1", kAccount, "PVT_1", "PVTI_2", false,
                                                      "could not read the boards: GitHub GraphQL failed: []", "project"})},
      {"another failure of a project request has no scope", ClientMessage::make(cm::GetGithubProjects{kAccount}), plain,
       ServerMessage::make(sm::GithubProjectError{kAccount, std::nullopt, "outer: boom", std::nullopt})},
      {"a save names the saved account", ClientMessage::make(cm::SaveGithubAccount{saved}), plain,
       ServerMessage::make(sm::GithubError{kAccount, std::nullopt, "outer: boom"})},
      {"a scope error of a snapshot request is plain", ClientMessage::make(cm::GetGithubSnapshot{kAccount}), scopes("x"),
       ServerMessage::make(sm::GithubError{kAccount, std::nullopt, "could not read the boards: GitHub GraphQL failed: x"})},
      {"project repositories name no account", ClientMessage::make(cm::GetProjectRepos{kAccount}), plain,
       ServerMessage::make(sm::GithubError{std::nullopt, std::nullopt, "outer: boom"})},
      {"a kind outside the family", ClientMessage::make(cm::RefreshGitlab{kAccount}), plain,
       ServerMessage::make(sm::GithubError{std::nullopt, std::nullopt, "outer: boom"})},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(github_failure_reply(c.request, c.error)), to_json(c.want)) << c.name;
}

}  // namespace
}  // namespace wendro::forge
