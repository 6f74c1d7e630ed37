// The handler table this build assembles: every feature's registrations land on kinds the kind
// table lets a local handler serve, and what has no handler is the computed unserved list.
#include "daemon/startup/requests/handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/server/dispatch/dispatch.hpp"

namespace wendro::daemon {
namespace {

using K = ClientMessageKind;

TEST(RequestHandlers, EachFeatureRegistersItsKinds) {
  auto table = build_request_handlers(nullptr);
  // One kind of each feature that registers handlers here.
  for (auto kind : {K::ListSessions, K::NewSession, K::KillSession, K::SetLayoutSlot, K::SendInput, K::ClaimSession,
                    K::Attach, K::GetSessionHistory, K::GetSessionHistoryPage, K::AdoptSession, K::StageUploadChunk,
                    K::ListConnectedClients, K::AppLogResponse, K::SetSessionAttention, K::RunAgentShell,
                    K::GetNotifications, K::ListChangeHistory, K::ClusterStatus, K::RevokeMember}) {
    EXPECT_TRUE(table->find(kind)) << ClientMessage::of(kind).tag();
  }
  const auto served = table->served();
  const auto unserved = table->unserved();
  for (std::size_t i = 0; i < client_message_set().kinds().size(); ++i) {
    auto kind = static_cast<K>(i);
    const bool is_served = std::ranges::count(served, kind) == 1;
    const bool is_unserved = std::ranges::count(unserved, kind) == 1;
    EXPECT_EQ(is_served || is_unserved, server::takes_local_handler(kind)) << ClientMessage::of(kind).tag();
    EXPECT_FALSE(is_served && is_unserved) << ClientMessage::of(kind).tag();
  }
}

}  // namespace
}  // namespace wendro::daemon
