// A guest's link against a scripted home: how it ends. A link that stops here leaves no live
// status of the home behind (this node and its peers hear an empty list), except when the daemon
// stops; and the stop ends a dial still in progress at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory_share/link.hpp"
#include "daemon/factory_share/reach.hpp"
#include "daemon/factory_share/registry.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/daemon/factory_share/scripted_home.hpp"
#include "tests/support/eventually.hpp"
#include "util/client_auth/connect_node.hpp"

namespace wendro::factory_share {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using factory::testing::EngineFixture;

const std::string kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string board_with_home_status(const Uuid& home_node) {
  server_message::FactoryBoard board;
  FactorySnapshot status;
  status.node_id = home_node;
  status.max_running = 2;
  board.board.nodes = {status};
  return to_json(ServerMessage::make(std::move(board)));
}

class LinkEnd : public EngineFixture {
 protected:
  // A fresh engine (a daemon of its own) with its share services.
  void fresh() {
    engine_ = make_engine(node_);
    auto s = std::make_shared<ShareServices>();
    s->engine = engine_;
    s->registry = new_share_registry();
    s->flag_on = [] { return true; };
    services_ = s;
  }

  StoredShare guest_share(std::uint16_t port) const {
    StoredShare stored;
    stored.share.id = share_id_;
    stored.share.role = FactoryShareRole::Guest;
    stored.share.home.label = "Home";
    stored.share.home.identity = kIdentity;
    stored.share.home.addresses = {"127.0.0.1:" + std::to_string(port)};
    stored.credential = "credential";
    return stored;
  }

  std::size_t kept_for_share() const {
    std::size_t n = 0;
    for (const auto& list : engine_->shared_snapshot_lists())
      if (list.share_id == share_id_) n += list.snapshots.size();
    return n;
  }

  std::shared_ptr<ShareServices> services_;
  Uuid share_id_ = Uuid::v4();
};

TEST_F(LinkEnd, ALinkThatStopsHereClearsTheHomesStatusUnlessTheDaemonStops) {
  struct Case {
    const char* what;
    bool daemon_stops;
    std::size_t kept_after;
  } cases[] = {
      {"the share stopped or the feature turned off", false, 0},
      {"the daemon stops", true, 1},
  };
  for (const auto& c : cases) {
    fresh();
    testing::ScriptedHome home({R"({"type":"auth_result","success":true})", board_with_home_status(Uuid::v4())}, false);
    auto link = std::make_shared<ShareLink>();
    {
      auto lock = services_->registry->lock_links();
      services_->registry->links(lock)[share_id_] = link;
    }
    auto updates = engine_->share_updates().subscribe();
    asio::io_context io;
    auto ended = asio::co_spawn(io, share_link_task(services_, guest_share(home.port()), link), asio::use_future);
    std::thread loop([&] { io.run(); });
    EXPECT_TRUE(test_support::eventually([&] { return kept_for_share() == 1; }, 20s, "the home's status kept")) << c.what;

    if (c.daemon_stops) engine_->stop();
    link->stop();
    EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << c.what;
    services_->registry->sleeps.stop_all();
    loop.join();
    EXPECT_EQ(kept_for_share(), c.kept_after) << c.what;
    std::optional<std::size_t> last_heard;
    for (auto got = updates.try_recv(); got.kind == decltype(got)::Kind::message; got = updates.try_recv())
      if (got.message->share_id == share_id_) last_heard = got.message->snapshots.size();
    EXPECT_EQ(last_heard, std::optional<std::size_t>(c.kept_after)) << c.what << ": what the peers heard last";
  }
}

// A home that takes the TCP connection and never answers its WebSocket upgrade: the direct
// attempt would wait out its 8 s time-out. The stop ends the race at once, and the attempt
// stuck in the upgrade with it: nothing is left running on the loop.
TEST(ShareDialStop, TheStopEndsADialInProgressWithStopped) {
  asio::io_context home_io;
  asio::ip::tcp::acceptor silent(home_io, {asio::ip::make_address("127.0.0.1"), 0});
  FactoryShareSide home;
  home.identity = kIdentity;
  home.addresses = {"127.0.0.1:" + std::to_string(silent.local_endpoint().port())};

  struct Case {
    const char* what;
    bool fired_before;
  } cases[] = {{"fired during the race", false}, {"fired before it starts", true}};
  for (const auto& c : cases) {
    auto stop = std::make_shared<ShareStop>();
    if (c.fired_before) stop->fire();
    asio::io_context io;
    std::string out = "(not finished)";
    const auto started = std::chrono::steady_clock::now();
    auto took = std::chrono::steady_clock::duration::max();
    asio::co_spawn(io, reach_share_home(home, stop), [&](std::exception_ptr e, auto got) {
      took = std::chrono::steady_clock::now() - started;
      if (e) out = "(threw)";
      else if (!got) out = got.error().to_string();
      else out = *got ? "connected" : "stopped";
    });
    std::thread firing([&] {
      std::this_thread::sleep_for(300ms);
      stop->fire();
    });
    io.run_for(20s);
    const auto drained = std::chrono::steady_clock::now() - started;
    firing.join();
    EXPECT_EQ(out, "stopped") << c.what;
    EXPECT_LT(took, 2s) << c.what << ": the race waited for its attempt";
    EXPECT_LT(drained, 3s) << c.what << ": an attempt outlived the stop";
  }
}

}  // namespace
}  // namespace wendro::factory_share
