// The owner's decisions on factory work are not an agent's to take: a session credential (what
// every agent holds) is refused them at the gate, while the board and card work stay open to
// it, and a factory share keeps the decisions its partner takes on shared projects.

#include <gtest/gtest.h>

#include "daemon/auth/gate.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/routing.hpp"

namespace wendro::daemon {
namespace {

using K = ClientMessageKind;

ConnectionIdentity session() {
  SessionCredentialIdentity c;
  c.os_user = "alice";
  c.credential = "wsc1.x.y";
  return ConnectionIdentity{c};
}

ConnectionIdentity share() {
  FactoryShareIdentity s;
  s.partner = "Partner Co";
  s.acting.user = "partner-user";
  return ConnectionIdentity{s};
}

TEST(FactoryOwnerDecisions, ASessionCredentialIsRefusedEveryOwnerDecision) {
  for (K kind : {K::FactoryItemAction, K::ApproveFactoryPlan, K::AnswerFactoryDecision, K::RunFactoryStep,
                 K::CompanyOwnerAction, K::ApproveFactoryProposal, K::SaveFactoryFile, K::SaveFactoryProject,
                 K::PatchFactoryProject, K::SaveFactoryDefaults}) {
    const auto request = ClientMessage::of(kind);
    const auto refusal = restricted_identity_check(session(), request);
    ASSERT_TRUE(refusal) << request.tag();
    EXPECT_EQ(*refusal, std::string(request.name()) + std::string(kSessionCredentialRefusal)) << request.tag();
  }
}

TEST(FactoryOwnerDecisions, TheBoardAndCardWorkStayOpenToSessionsAndDecisionsToShares) {
  for (K kind : {K::GetFactoryBoard, K::MoveFactoryCard, K::HoldFactoryCard, K::AddFactoryCardComment})
    EXPECT_FALSE(restricted_identity_check(session(), ClientMessage::of(kind))) << ClientMessage::of(kind).tag();
  for (K kind : {K::FactoryItemAction, K::ApproveFactoryPlan, K::SaveFactoryProject})
    EXPECT_FALSE(restricted_identity_check(share(), ClientMessage::of(kind))) << ClientMessage::of(kind).tag();
  // Every factory kind is placed by the factory's router.
  for (std::size_t i = static_cast<std::size_t>(K::GetFactoryBoard); i <= static_cast<std::size_t>(K::CompanyOwnerAction); ++i)
    EXPECT_EQ(serve_place(static_cast<K>(i)), ServeRule::factory) << ClientMessage::of(static_cast<K>(i)).tag();
}

}  // namespace
}  // namespace wendro::daemon
