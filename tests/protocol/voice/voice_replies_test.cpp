// The node a voice request names and the failure reply in the request's own shape.

#include "protocol/voice/voice_replies.hpp"

#include <gtest/gtest.h>

#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro {
namespace {

namespace cm = client_message;
namespace sm = server_message;

// A random id made once at start-up and shared by the tests, so expectations compare against this
// constant and not against fixed text.
const Uuid kNode = Uuid::v4();

// The call returns the node together with the message, whose own node_id has been emptied while
// its other fields, such as the request id, stay. A message that is not a voice request gives no
// node and keeps its kind.
TEST(VoiceReplies, TheNodeIsTakenOutOfVoiceRequestsOnly) {
  cm::VoiceSpeak speak;
  speak.request_id = "r1";
  speak.node_id = kNode;
  auto [node, rest] = take_voice_node(ClientMessage::make(speak));
  EXPECT_EQ(node, kNode);
  ASSERT_TRUE(rest.get<cm::VoiceSpeak>());
  EXPECT_FALSE(rest.get<cm::VoiceSpeak>()->node_id);
  EXPECT_EQ(rest.get<cm::VoiceSpeak>()->request_id, "r1");

  auto [status_node, status] = take_voice_node(ClientMessage::make(cm::GetVoiceStatus{kNode}));
  EXPECT_EQ(status_node, kNode);
  EXPECT_FALSE(status.get<cm::GetVoiceStatus>()->node_id);

  auto [none, other] = take_voice_node(ClientMessage::of(ClientMessageKind::ListMembers));
  EXPECT_FALSE(none);
  EXPECT_EQ(other.kind, ClientMessageKind::ListMembers);
}

// The request's type picks the reply's type, and the ids the caller needs to match the two are
// copied across: request and listen id for listening, request id for speaking. The error text is
// passed on unchanged.
TEST(VoiceReplies, EachRequestIsAnsweredInItsOwnShape) {
  cm::VoiceListen listen;
  listen.request_id = "l1";
  listen.listen_id = Uuid::v4();
  auto heard = voice_failure_reply(ClientMessage::make(listen), kNode, "n", "node unreachable: gone");
  ASSERT_TRUE(heard.get<sm::VoiceHeard>());
  EXPECT_EQ(heard.get<sm::VoiceHeard>()->request_id, "l1");
  EXPECT_EQ(heard.get<sm::VoiceHeard>()->listen_id, listen.listen_id);
  EXPECT_EQ(heard.get<sm::VoiceHeard>()->error, "node unreachable: gone");

  cm::VoiceSpeak speak;
  speak.request_id = "s1";
  // No node is known here, and a reply is still made. With no audio to describe, its sample rate
  // is 0.
  auto spoken = voice_failure_reply(ClientMessage::make(speak), std::nullopt, "n", "no engine");
  ASSERT_TRUE(spoken.get<sm::VoiceSpoken>());
  EXPECT_EQ(spoken.get<sm::VoiceSpoken>()->request_id, "s1");
  EXPECT_EQ(spoken.get<sm::VoiceSpoken>()->sample_rate, 0u);
  EXPECT_EQ(spoken.get<sm::VoiceSpoken>()->error, "no engine");

  // A status request is answered with a whole status record, so the failure sits inside it next to
  // the node's id and name. The rest reports nothing available: not supported, not running, no
  // assets and no install under way.
  auto status = voice_failure_reply(ClientMessage::make(cm::GetVoiceStatus{}), kNode, "node-b", "no data folder");
  ASSERT_TRUE(status.get<sm::VoiceStatus>());
  const VoiceNodeStatus& s = status.get<sm::VoiceStatus>()->status;
  EXPECT_EQ(s.node_id, kNode);
  EXPECT_EQ(s.node_name, "node-b");
  EXPECT_EQ(s.error, "no data folder");
  EXPECT_FALSE(s.supported);
  EXPECT_FALSE(s.engine_running);
  EXPECT_TRUE(s.assets.empty());
  EXPECT_FALSE(s.installing);
}

}  // namespace
}  // namespace wendro
