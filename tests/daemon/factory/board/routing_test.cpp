// Where a factory request is served in a cluster: by the account it names, the project it is
// about, the board's linked account or the file it reads; lookups that fail are its answer.

#include "daemon/factory/routing.hpp"

#include "protocol/client_message/factory/factory_company.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
using Kind = FactoryEngine::ForgeAccount::Kind;

// Each request is handed to factory_request_node, and route() flattens the answer to one string so
// that a single table can compare it. The fixture binds two accounts, one hosted on another node
// and one on this node. The test then stores a project whose folder is on the other node, and a
// local project with a board linked to the remote account. Only the chosen node is looked at, not
// a reply, so the request bodies can stay nearly empty.
class Routing : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The callback reads the ids through the fixture each time the engine calls it, so it may only
    // be called while the fixture is alive.
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{Kind::Github, github_, "gh", false, elsewhere_},
                                                      {Kind::Gitlab, gitlab_, "gl", false, *node_}};
    });
  }
  // "here", the other node's id, or the error.
  std::string route(ClientMessage request) {
    // An empty optional means this node serves the request. The Gitlab account names *node_, so
    // its "here" also shows that this node's own id becomes the empty answer; otherwise the id
    // would be printed.
    auto r = factory_request_node(*engine_, request);
    if (!r) return "error: " + r.error().to_string();
    return *r ? (**r == elsewhere_ ? "elsewhere" : (*r)->to_string()) : "here";
  }
  Uuid elsewhere_ = Uuid::v4(), github_ = Uuid::v4(), gitlab_ = Uuid::v4();
};

TEST_F(Routing, RequestsGoWhereWhatTheyNameLives) {
  auto remote = folder_project("remote");
  remote.source.v = FactoryProjectSource::Folder{elsewhere_, "/srv/remote", std::nullopt};
  ASSERT_TRUE(store_project(*engine_, remote));
  const auto local = saved(folder_project("local"));
  // The project of this board is local, so only the link to the Github account can send the import
  // elsewhere.
  FactoryProjectBoard linked{Uuid::v4(), local.id, "issues", FactoryIssueLink{github_, "acme/widgets", false, std::nullopt}, false, {}, {}};
  ASSERT_TRUE(store_board(*engine_, linked));
  const Uuid unknown = Uuid::v4();
  const FactoryProjectSource forge{FactoryProjectSource::Forge{github_, "acme/widgets"}};
  using Ref = FactoryFileRef;

  struct Case {
    const char* what;
    ClientMessage request;
    std::string served;
  } cases[] = {
      {"repositories of an account hosted elsewhere", ClientMessage::make(cm::ListFactoryRepos{github_, "r"}), "elsewhere"},
      {"repositories of an account hosted here", ClientMessage::make(cm::ListFactoryRepos{gitlab_, "r"}), "here"},
      {"repositories of an unknown account", ClientMessage::make(cm::ListFactoryRepos{unknown, "r"}),
       "error: no factory account " + unknown.to_string()},
      {"a forge source inspected", ClientMessage::make(cm::InspectFactoryProject{forge, std::nullopt, "i"}), "elsewhere"},
      {"an import into a linked board", ClientMessage::make(cm::ImportFactoryIssues{linked.id, {1}, "m"}), "elsewhere"},
      {"an import into an unlinked board, refused by the import", ClientMessage::make(cm::ImportFactoryIssues{local.id, {1}, "m"}), "here"},
      {"a remote project's overlay", ClientMessage::make(cm::ReadFactoryFile{Ref{Ref::ProjectOverlay{remote.id, {}}}, "f"}), "elsewhere"},
      {"a local project's repository file", ClientMessage::make(cm::ReadFactoryFile{Ref{Ref::ProjectRepo{local.id, "a.md"}}, "f"}), "here"},
      {"a company repository file", ClientMessage::make(cm::SaveFactoryFile{Ref{Ref::CompanyRepo{github_, "a.md"}}, "x", {}, "f"}), "elsewhere"},
      {"the settings file", ClientMessage::make(cm::ReadFactoryFile{Ref{Ref::FactorySettings{}}, "f"}), "here"},
      {"a remote project's files", ClientMessage::make(cm::ListFactoryFiles{FactoryFilesScope{FactoryFilesScope::Project{remote.id}}, "l"}), "elsewhere"},
      {"an organisation's company", ClientMessage::make(cm::CompanyOwnerAction{CompanyScope{CompanyScope::Organization{github_}}, {}, "c"}), "elsewhere"},
  };
  // The request is moved out of its case, which is why the loop takes a non-const reference and
  // each case is routed once.
  for (auto& c : cases) EXPECT_EQ(route(std::move(c.request)), c.served) << c.what;
}

}  // namespace
}  // namespace wendro::factory
