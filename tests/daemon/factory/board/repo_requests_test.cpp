// The project wizard's repository list: what each forge account may work on, and the list of an
// account's snapshot cut to that, sorted, with the refusals of accounts it cannot list.

#include "daemon/factory/handlers/repo_requests.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/projects/work_scope.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using Kind = FactoryEngine::ForgeAccount::Kind;

// Each row passes one forge kind, the account's scope and a repository path. The first part of the
// path is compared with the scope without regard to case, as whole names: group does not admit
// groupie/project. GitHub paths have exactly two parts, while GitLab also takes nested groups such
// as group/sub/project.
TEST(AccountWorkScope, EachForgeKeepsAnAccountToWhatItWorksIn) {
  // One empty scope shared by the three forges, since each has its own refusal for an account that
  // names nowhere to work.
  const std::vector<std::string> none;
  struct Case {
    Kind kind;
    // The Azure DevOps rows hold two names: a match with either is enough, and the refusal lists
    // both.
    std::vector<std::string> scope;
    std::string_view repo;
    std::string_view refusal;  // empty: allowed
  } cases[] = {
      {Kind::Github, {"Acme"}, "acme/widgets", ""},
      {Kind::Github, {"acme"}, "acme", "'acme' is not an owner/name repository"},
      {Kind::Github, {"acme"}, "acme/a/b", "'acme/a/b' is not an owner/name repository"},
      {Kind::Github, {"acme"}, "other/widgets", "'other/widgets' is outside acme, the owner this factory account works in"},
      {Kind::Github, none, "acme/widgets", "this factory account has no organization or user: set one in Settings > GitHub"},
      {Kind::Gitlab, {"Group"}, "group/sub/project", ""},
      {Kind::Gitlab, {"group"}, "groupie/project", "'groupie/project' is outside group, the group this factory account works in"},
      {Kind::Gitlab, {"group"}, "project", "'project' is not a group/project path"},
      {Kind::Gitlab, none, "group/project", "this factory account has no group: set one in Settings > GitLab"},
      {Kind::AzureDevops, {"north", "South"}, "south/proj/repo", ""},
      {Kind::AzureDevops, {"north", "south"}, "east/proj/repo",
       "'east' is outside north, south, the organizations this factory account works in"},
      {Kind::AzureDevops, none, "east/proj/repo",
       "this factory account lists no organizations: name the one it works in, in Settings > Azure DevOps"},
  };
  for (const auto& c : cases) {
    auto r = account_work_scope(c.kind, c.scope, c.repo);
    if (c.refusal.empty()) {
      // The message is built only when the check fails, so the error of a successful result is not
      // read.
      EXPECT_TRUE(r) << c.repo << ": " << r.error().to_string();
    } else {
      // Stops here on an unexpected success, because the next line reads the error.
      ASSERT_FALSE(r) << c.repo;
      EXPECT_EQ(r.error().to_string(), c.refusal);
    }
  }
}

class FactoryRepos : public testing::EngineFixture {
 protected:
  // The base set-up comes first: the account list and the services below use the engine and node
  // it prepares.
  void SetUp() override {
    EngineFixture::SetUp();
    // Three accounts, one for each way through the listing: a usable one on this node limited to
    // acme, one for browsing only, and one hosted on another node.
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{Kind::Github, here_, "here", false, *node_, {"acme"}},
                                                      {Kind::Github, browse_, "browse", true, *node_},
                                                      {Kind::Gitlab, away_, "away", false, Uuid::v4()}};
    });
    services_.engine = engine_;
  }
  Uuid here_ = Uuid::v4(), browse_ = Uuid::v4(), away_ = Uuid::v4();
  FactoryRequestServices services_;
};

TEST_F(FactoryRepos, AnAccountsSnapshotIsCutToItsOwnerAndSorted) {
  // No snapshot source is bound yet, so even the usable account is refused. This check has to stay
  // ahead of the assignment below.
  EXPECT_EQ(list_factory_repos(services_, here_).error().to_string(), "no GitHub snapshot of this account on this node");
  // The source gives the same four names whatever account is asked, so the cut to acme must happen
  // in the listing itself.
  services_.account_repos = [](const FactoryEngine::ForgeAccount&) {
    return FactoryRequestServices::AccountRepos{{"acme/Zeta", "other/x", "acme/alpha", "ACME/beta"}};
  };
  // other/x is dropped and ACME/beta kept, as the owner is matched without regard to case. The
  // sort ignores case too: a bytewise one would put ACME/beta first and acme/Zeta before
  // acme/alpha.
  EXPECT_EQ(list_factory_repos(services_, here_).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"acme/alpha", "ACME/beta", "acme/Zeta"}));
  // A snapshot source is bound by now, so these two refusals come from the account's node and its
  // use, not from a lack of data.
  EXPECT_EQ(list_factory_repos(services_, away_).error().to_string(), "this request belongs on the account's host node");
  EXPECT_EQ(list_factory_repos(services_, browse_).error().to_string(),
            "account 'browse' is for browsing only; the factory uses only accounts marked factory or both");

  // Through the request: the list, or its refusal in the same reply.
  auto ask = [&](const Uuid& account) {
    // The handler takes shared services, so it gets a copy of the fixture's, including the
    // snapshot source bound above.
    auto services = std::make_shared<FactoryRequestServices>(services_);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, ClientMessage::make(cm::ListFactoryRepos{account, "r"})),
                                      boost::asio::use_future);
    // Drives the coroutine to its end; without it the get below would wait forever.
    io.run();
    auto reply = done.get();
    const auto* repos = reply.get<sm::FactoryRepos>();
    EXPECT_TRUE(repos) << reply.tag();
    // The pointer refers into the local reply, so the message is returned by value.
    return repos ? *repos : sm::FactoryRepos{};
  };
  const auto listed = ask(here_);
  EXPECT_EQ(listed.request_id, "r");
  EXPECT_EQ(listed.repos.size(), 3u);
  EXPECT_EQ(listed.error, std::nullopt);
  const Uuid unknown = Uuid::v4();
  const auto refused = ask(unknown);
  EXPECT_TRUE(refused.repos.empty());
  // A failed listing still answers with the list's own message, its error filled in and its list
  // empty.
  EXPECT_EQ(refused.error, "no factory account " + unknown.to_string());
}

}  // namespace
}  // namespace wendro::factory
