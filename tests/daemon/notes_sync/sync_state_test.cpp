// The shared notes state between configuration changes: whether some vault leaves this node
// out, the node sets of the vaults that list nodes, and a reload that tells the connections
// and wakes the sync loop.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/notes_sync/sync_state.hpp"

namespace wendro::notes_sync {
namespace {

// Whether a wake-up is waiting: a wait that ends at once tells.
boost::asio::awaitable<void> take_wake(std::shared_ptr<async::SingleWake> wake, bool* woken) {
  *woken = co_await wake->wait_until(Clock::real(), Clock::real().now_steady());
}

bool woken(const NotesSyncState& state) {
  boost::asio::io_context io;
  bool out = false;
  boost::asio::co_spawn(io, take_wake(state.resync, &out), boost::asio::detached);
  io.run();
  return out;
}

TEST(NotesSettings, TheFlagAndNodeSetsFollowTheVaultsNodeLists) {
  const Uuid here = Uuid::v4(), other = Uuid::v4();
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> vault_nodes;
    bool left_out;
    std::vector<std::set<Uuid>> sets;
  } cases[] = {
      {"no lists", {{}, {}}, false, {}},
      {"lists this node", {{here.to_string(), other.to_string()}, {}}, false, {{here, other}}},
      {"leaves this node out", {{}, {other.to_string()}}, true, {{other}}},
      {"no node ids", {{"not-a-node"}}, true, {{}}},
  };
  for (const auto& c : cases) {
    config::DaemonConfig config;
    config.cluster.emplace();
    config.cluster->node_id = here;
    for (std::size_t i = 0; i < c.vault_nodes.size(); ++i)
      config.vaults.push_back({.id = "v" + std::to_string(i), .name = "V", .nodes = c.vault_nodes[i]});
    NotesSyncState state = new_notes_sync_state();
    apply_notes_settings(state, config);
    EXPECT_EQ(notes_scoping_flag(state), c.left_out) << c.name;
    EXPECT_EQ(vault_node_sets(state), c.sets) << c.name;
  }
}

TEST(NotesSettings, AReloadTellsTheConnectionsWakesTheLoopAndSharesItsStateWithCopies) {
  NotesSyncState state = new_notes_sync_state();
  EXPECT_FALSE(woken(state));
  int told = 0;
  state.vaults_changed = [&] { ++told; };
  const NotesSyncState copy = state;
  config::DaemonConfig config;
  config.vaults.push_back({.id = "v", .name = "V", .nodes = {Uuid::v4().to_string()}});
  reload_notes_settings(state, config);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(notes_scoping_flag(copy));
  EXPECT_TRUE(woken(copy));

  EXPECT_EQ(last_vault_sync(copy, "v"), std::nullopt);
  const auto at = mark_vault_synced(state, "v");
  EXPECT_EQ(last_vault_sync(copy, "v"), at);
}

}  // namespace
}  // namespace wendro::notes_sync
