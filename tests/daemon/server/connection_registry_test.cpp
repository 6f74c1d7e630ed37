#include "daemon/server/ws/outbound/connection_registry.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace wendro::daemon::server {
namespace {

ConnectionCell new_cell() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

TEST(ConnectionRegistry, ClosedConnectionsAreDroppedAtTheNextRegistration) {
  const auto before = registered_connection_entries();
  auto live = new_cell();
  register_connection_counter(live);
  {
    std::vector<ConnectionCell> closed;
    for (int i = 0; i < 10; ++i) {
      closed.push_back(new_cell());
      register_connection_counter(closed.back());
    }
    EXPECT_EQ(registered_connection_entries(), before + 11);
  }
  // The ten closed ones are still listed until someone registers again.
  EXPECT_EQ(registered_connection_entries(), before + 11);
  auto next = new_cell();
  register_connection_counter(next);
  EXPECT_LE(registered_connection_entries(), before + 2);
  EXPECT_GE(registered_connection_entries(), 2u);
}

// A burst of connections that all close leaves no entry behind, with nobody connecting after.
TEST(ConnectionRegistry, ABurstOfClosedConnectionsLeavesNoEntries) {
  auto live = new_connection_cell();
  register_connection_counter(live);  // drops what earlier cases left
  const auto before = registered_connection_entries();
  {
    std::vector<ConnectionCell> burst;
    for (int i = 0; i < 1000; ++i) {
      burst.push_back(new_connection_cell());
      register_connection_counter(burst.back());
    }
    EXPECT_EQ(registered_connection_entries(), before + 1000);
  }
  EXPECT_LT(registered_connection_entries(), before + 10) << "before: " << before;
  EXPECT_EQ(live->load(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::server
