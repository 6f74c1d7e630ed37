// The error reply of an agent configuration request comes in the family its client waits on.

#include "protocol/agent_config/config_errors.hpp"

#include <gtest/gtest.h>

#include "protocol/server_message/agents/config.hpp"

namespace wendro {
namespace {

TEST(AgentConfigErrors, TheRequestsFamilyCarriesTheFailure) {
  using K = ClientMessageKind;
  // The flag is true where the client waits for an asset error and false where it waits for a doc
  // error. Saving variables and pruning files belong to the doc family.
  const std::pair<K, bool> cases[] = {
      {K::ListAgentAssets, true}, {K::ApplyAgentAssets, true}, {K::PreviewAgentAsset, true},
      {K::ListAgentDocs, false},  {K::SaveAgentVars, false},   {K::PruneAgentFiles, false},
  };
  for (auto [kind, asset] : cases) {
    const auto reply = agent_config_error(ClientMessage::of(kind), "load agent docs", "disk full");
    const auto* as_asset = reply.get<server_message::AgentAssetError>();
    const auto* as_doc = reply.get<server_message::AgentDocError>();
    // Checking both pointers proves that the reply holds exactly one family. It must stop on
    // failure, because the message check dereferences the expected pointer.
    ASSERT_EQ(as_asset != nullptr, asset) << ClientMessage::of(kind).tag();
    ASSERT_EQ(as_doc != nullptr, !asset) << ClientMessage::of(kind).tag();
    EXPECT_EQ(asset ? as_asset->message : as_doc->message, "failed to load agent docs: disk full");
  }
}

}  // namespace
}  // namespace wendro
