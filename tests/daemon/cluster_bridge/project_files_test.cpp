// The project node's side of peers' project-file watches: a subscription starts the watcher
// the start-up hook makes (a second one under the same id replaces it), the end of the
// subscription stops it, and a project this node serves no folder of is refused with a WARN.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
namespace pm = peer_message;
using cluster::NodeEventKind;

TEST(PeerProjectFileWatchers, StartedReplacedAndStoppedBySubscriberId) {
  const Uuid peer = Uuid::v4(), known = Uuid::v4(), unknown = Uuid::v4(), first = Uuid::v4(), second = Uuid::v4();
  std::vector<std::string> seen;
  auto services = std::make_shared<ClusterBridge>();
  services->watch_project_files = [&](Uuid from, Uuid subscriber, Uuid project) -> std::function<void()> {
    if (project != known) return {};
    const std::string name = subscriber == first ? "first" : "second";
    seen.push_back("start " + name + (from == peer ? " for the peer" : " for someone else"));
    return [&seen, name] { seen.push_back("stop " + name); };
  };
  BridgeLoop loop{.services = services};
  asio::io_context io;
  auto event = [&](NodeEventKind kind, PeerMessage message) {
    cluster::NodeEvent e{.kind = kind, .peer = peer, .message = std::move(message)};
    auto done = asio::co_spawn(io, handle_node_event(loop, std::move(e)), asio::use_future);
    io.run();
    io.restart();
    done.get();
  };
  log::Capture capture(log::Level::warn);

  event(NodeEventKind::SubscribeProjectFiles, PeerMessage::make(pm::SubscribeProjectFiles{first, known}));
  event(NodeEventKind::SubscribeProjectFiles, PeerMessage::make(pm::SubscribeProjectFiles{second, known}));
  // The same id again: the running watcher is stopped before the new one is kept.
  event(NodeEventKind::SubscribeProjectFiles, PeerMessage::make(pm::SubscribeProjectFiles{first, known}));
  event(NodeEventKind::UnsubscribeProjectFiles, PeerMessage::make(pm::UnsubscribeProjectFiles{second}));
  // An id this node runs nothing for: nothing happens.
  event(NodeEventKind::UnsubscribeProjectFiles, PeerMessage::make(pm::UnsubscribeProjectFiles{Uuid::v4()}));
  EXPECT_EQ(seen, (std::vector<std::string>{"start first for the peer", "start second for the peer", "start first for the peer",
                                            "stop first", "stop second"}));
  EXPECT_EQ(loop.project_file_watchers.size(), 1u);

  event(NodeEventKind::SubscribeProjectFiles, PeerMessage::make(pm::SubscribeProjectFiles{second, unknown}));
  EXPECT_EQ(loop.project_file_watchers.size(), 1u);
  EXPECT_NE(capture.text().find("RemoteSubscribeProjectFiles: project not found"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find(unknown.to_string()), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
