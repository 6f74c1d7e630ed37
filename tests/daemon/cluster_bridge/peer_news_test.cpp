// A peer's task, report and idle news goes out to this node's clients on the channels kept
// for peers' news, each as the message a client reads, in the order the peer's messages came;
// other events are left to the features that take them.

#include <gtest/gtest.h>

#include "daemon/cluster_bridge/peer_news.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace pm = peer_message;
using cluster::NodeEventKind;

cluster::NodeEvent event_of(NodeEventKind kind, PeerMessage message) {
  return cluster::NodeEvent{.kind = kind, .peer = Uuid::v4(), .message = std::move(message)};
}

// The tags of the messages waiting on a channel of JSON documents.
std::vector<std::string> tags_on(Broadcast<json::Value>::Receiver& receiver) {
  std::vector<std::string> tags;
  for (auto got = receiver.try_recv(); got.message; got = receiver.try_recv()) {
    auto message = read_server_message_value(*got.message);
    tags.push_back(message ? std::string(message->tag()) : "unreadable");
  }
  return tags;
}

TEST(PeerNews, EachKindGoesOutOnItsChannelInArrivalOrder) {
  PeerNewsChannels channels{Broadcast<json::Value>("remote_task", 16), Broadcast<ReportChange>("remote_report", 16),
                            Broadcast<json::Value>("remote_agent_idle", 16)};
  auto tasks = channels.remote_task.subscribe();
  auto reports = channels.remote_report.subscribe();
  auto idle = channels.remote_agent_idle.subscribe();

  const Uuid task_id = Uuid::v4();
  Task task;
  task.id = task_id;
  TaskRun run;
  run.task_id = task_id;
  const ReportChange deleted{ReportChange::Deleted{Uuid::v4()}};
  const std::vector<cluster::NodeEvent> news = {
      event_of(NodeEventKind::PeerTaskRunUpdated, PeerMessage::make(pm::PeerTaskRunUpdated{run})),
      event_of(NodeEventKind::PeerTaskUpserted, PeerMessage::make(pm::PeerTaskUpserted{task})),
      event_of(NodeEventKind::PeerTaskRemoved, PeerMessage::make(pm::PeerTaskRemoved{task_id})),
      event_of(NodeEventKind::PeerReportChanged, PeerMessage::make(pm::PeerReportChanged{deleted})),
      event_of(NodeEventKind::PeerAgentIdle,
               PeerMessage::make(pm::PeerAgentIdle{.session_id = Uuid::v4(), .working_dir = "/w", .detail = "done"})),
  };
  for (const auto& e : news) EXPECT_TRUE(hand_on_peer_news(e, channels)) << cluster::node_event_name(e.kind);

  EXPECT_EQ(tags_on(tasks), (std::vector<std::string>{"task_run_updated", "task_updated", "task_deleted"}));
  auto report = reports.try_recv();
  ASSERT_TRUE(report.message);
  EXPECT_EQ(*report.message, deleted);
  EXPECT_EQ(tags_on(idle), std::vector<std::string>{"agent_idle"});

  // Not news for clients: left to the features that take it.
  EXPECT_FALSE(hand_on_peer_news(event_of(NodeEventKind::PeerGithubSnapshot,
                                          PeerMessage::make(pm::PeerGithubSnapshot{})),
                                 channels));
  EXPECT_TRUE(tags_on(tasks).empty());
}

// Without a client to hear it, the news is dropped.
TEST(PeerNews, NewsWithoutReceiversIsDropped) {
  PeerNewsChannels channels{Broadcast<json::Value>("remote_task", 16), Broadcast<ReportChange>("remote_report", 16),
                            Broadcast<json::Value>("remote_agent_idle", 16)};
  EXPECT_TRUE(hand_on_peer_news(event_of(NodeEventKind::PeerTaskRemoved, PeerMessage::make(pm::PeerTaskRemoved{Uuid::v4()})),
                                channels));
  auto late = channels.remote_task.subscribe();
  EXPECT_FALSE(late.try_recv().message);
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
