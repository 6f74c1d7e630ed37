/*
 * Checks that the slot accepts one server state and does not keep it alive: once the owner lets
 * go, the slot reads as empty.
 */
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace wendro::daemon {
namespace {

TEST(ServerStateSlot, KeepsTheFirstHandleAndEmptiesWhenTheStateGoes) {
  ServerStateSlot slot;
  auto state = std::make_shared<ServerState>();
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.publish(state));
  // Even the same state is refused a second time.
  EXPECT_FALSE(slot.publish(std::shared_ptr<ServerState>(state)));
  EXPECT_EQ(slot.get(), state);
  state.reset();
  EXPECT_EQ(slot.get(), nullptr);
}

}  // namespace
}  // namespace wendro::daemon
