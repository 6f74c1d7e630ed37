// A connection that missed agent events is sent the agent list and each opened agent's state
// again: the history of one that exists, `agent_deleted` for one that has gone, in the order
// they were opened; a read that fails sends nothing, and a client that has gone ends the task.

#include <gtest/gtest.h>

#include "daemon/agent/state_recovery.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::agent {
namespace {

class AgentStateRecovery : public session::testing::SdkTest {
 protected:
  AgentStateRecovery() {
    auto s = std::make_shared<AgentServices>();
    s->db = db_;
    s->blocking = &blocking_;
    s->loop = io_.get_executor();
    services_ = s;
  }
  Uuid create(const std::string& title) {
    db::NewAgent row{.title = title, .provider = AgentProvider::Claude, .workspace_dir = (tmp_.path() / title).string()};
    auto created = db::create_agent(*db_, row);
    EXPECT_TRUE(created) << created.error().to_string();
    return *Uuid::parse(created->id);
  }
  // The kinds of what the connection was sent, in order.
  std::vector<ServerMessageKind> recover(std::vector<Uuid> opened) {
    auto recovered = [&]() -> boost::asio::awaitable<bool> {
      co_await recover_agent_state(services_, std::move(opened), out_);
      co_return true;
    };
    run(recovered());
    std::vector<ServerMessageKind> kinds;
    while (auto item = items_->try_pop()) {
      auto message = read_server_message(std::get<server::WriterItem::Text>(item->v).text);
      kinds.push_back(message ? message->kind : ServerMessageKind::Unknown);
    }
    return kinds;
  }

  std::shared_ptr<AgentServices> services_;
  std::shared_ptr<server::WriterChannel> items_ = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out_{items_};
};

TEST_F(AgentStateRecovery, TheListThenEachOpenedAgentInOrder) {
  const auto first = create("first");
  const auto second = create("second");
  const auto gone = Uuid::v4();
  using K = ServerMessageKind;
  EXPECT_EQ(recover({second, gone, first}), (std::vector<K>{K::AgentList, K::AgentHistory, K::AgentDeleted, K::AgentHistory}));
  EXPECT_EQ(recover({}), (std::vector<K>{K::AgentList}));
}

TEST_F(AgentStateRecovery, AFailedReadSendsNothing) {
  create("a");
  {
    auto c = db::lock_db(db_->writer());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->conn().exec_assembled("DROP TABLE agents"));
  }
  log::Capture capture;
  EXPECT_TRUE(recover({}).empty());
  EXPECT_NE(capture.text().find("failed to recover agent state"), std::string::npos) << capture.text();
}

TEST_F(AgentStateRecovery, AClientThatHasGoneEndsTheTask) {
  create("a");
  items_->close();
  EXPECT_TRUE(recover({Uuid::v4()}).empty());  // ends without waiting or failing
}

}  // namespace
}  // namespace wendro::daemon::agent
