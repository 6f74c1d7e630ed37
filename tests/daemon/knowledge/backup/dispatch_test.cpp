// The knowledge dispatcher and the AI set-up requests: a node without a store and a kind that
// is not a knowledge one, a settings change that saves only what it names, and a request for
// another node on a node that runs alone.

#include "daemon/knowledge/requests/dispatch.hpp"

#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"

namespace wendro::knowledge {
namespace {

namespace cm = client_message;
namespace sm = server_message;

class KnowledgeDispatch : public testing::KnowledgeFixture {
 protected:
  ServerMessage ask(ClientMessage request) {
    return run(handle_knowledge_request(std::make_shared<const KnowledgeServices>(services_), nullptr, std::move(request)));
  }
  static std::string error_of(const ServerMessage& m) {
    const auto* e = m.get<sm::KnowledgeError>();
    return e ? e->message : "(no knowledge_error: " + to_json(m) + ")";
  }
};

TEST_F(KnowledgeDispatch, ANodeWithoutAStoreAndAForeignKindAreRefused) {
  EXPECT_EQ(error_of(ask(ClientMessage::make(cm::GetVoiceStatus{}))), "not a knowledge request");
  services_.db = nullptr;
  for (auto request : {ClientMessage::make(cm::ListKnowledge{}), ClientMessage::of(ClientMessageKind::RunBackup),
                       ClientMessage::make(cm::GetVoiceStatus{})})
    EXPECT_EQ(error_of(ask(std::move(request))), "no database on this node");
}

TEST_F(KnowledgeDispatch, FixAiSetupSavesOnlyWhatItNames) {
  // The first-run import has run: its own save is not counted here.
  auto imported = config();
  imported.knowledge.imported = true;
  set_config(std::move(imported));
  int saves = 0;
  services_.save_config = [&](const config::DaemonConfig&) -> Result<void> {
    ++saves;
    return {};
  };
  auto unchanged = ask(ClientMessage::make(cm::FixAiSetup{}));
  ASSERT_TRUE(unchanged.get<sm::AiSetup>()) << to_json(unchanged);
  EXPECT_EQ(saves, 0);
  auto fixed = ask(ClientMessage::make(cm::FixAiSetup{.cli_auto_update = false}));
  ASSERT_TRUE(fixed.get<sm::AiSetup>()) << to_json(fixed);
  EXPECT_EQ(saves, 1);
  const auto& status = fixed.get<sm::AiSetup>()->status;
  EXPECT_FALSE(status.cli_auto_update);
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.agent_sync, AgentSyncMode::TwoWay);
  services_.save_config = [](const config::DaemonConfig&) -> Result<void> { return fail("disk full"); };
  EXPECT_EQ(error_of(ask(ClientMessage::make(cm::FixAiSetup{.enabled = false}))), "failed to save config: disk full");
}

TEST_F(KnowledgeDispatch, AnotherNodeOnANodeAloneAnswersItsRowWithTheReason) {
  const Uuid elsewhere = Uuid::v4();
  auto reply = ask(ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere}));
  const auto* setup = reply.get<sm::AiSetup>();
  ASSERT_TRUE(setup) << to_json(reply);
  EXPECT_EQ(setup->status.node_id, elsewhere);
  ASSERT_EQ(setup->status.checks.size(), 1u);
  EXPECT_EQ(setup->status.checks[0].key, "node");
  EXPECT_EQ(setup->status.checks[0].state, AiSetupCheckState::Error);
  services_.node_id = elsewhere;  // its own id is served here
  const auto here = ask(ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere})).get<sm::AiSetup>()->status.checks;
  EXPECT_TRUE(std::ranges::none_of(here, [](const AiSetupCheck& c) { return c.key == "node"; }));
}

}  // namespace
}  // namespace wendro::knowledge
