#include "daemon/cluster_bridge/sessions/session_cluster.hpp"

#include <atomic>

#include "cluster/link/peer_transport.hpp"
#include "protocol/peer_message/streams.hpp"

// The session manager's reach into sessions other nodes run (their output, their input), apart
// from the replicated records: each side is a handful of coroutines.
namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// A remote subscription as the client side reads it; closing it tells the owner.
class NodeOutputStream : public session::RemoteOutputStream {
 public:
  NodeOutputStream(std::shared_ptr<cluster::ClusterNode> node, cluster::ClusterNode::OutputSubscription sub)
      : node_(std::move(node)), subscriber_id_(sub.subscriber_id), reader_(std::move(sub.receiver)) {}
  ~NodeOutputStream() override { close(); }

  asio::awaitable<Frame> next() override {
    auto frame = co_await reader_.next();
    using K = cluster::RemoteOutputReader::Frame::Kind;
    switch (frame.kind) {
      case K::Chunk: co_return Frame{Frame::Kind::chunk, frame.seq, std::move(frame.data)};
      case K::ResyncRequired: co_return Frame{Frame::Kind::resync, frame.seq, {}};
      case K::Ended: break;
    }
    co_return Frame{};
  }
  void close() override {
    if (closed_.exchange(true)) return;
    node_->unsubscribe_remote_output(subscriber_id_);
  }

 private:
  std::shared_ptr<cluster::ClusterNode> node_;
  Uuid subscriber_id_;
  cluster::RemoteOutputReader reader_;
  std::atomic<bool> closed_{false};
};

}  // namespace

asio::awaitable<Result<std::shared_ptr<session::RemoteOutputStream>>> NodeSessionCluster::subscribe_output(
    Uuid session_id, Uuid owner, std::optional<std::uint64_t> from_seq) {
  auto sub = co_await node_->subscribe_remote_output(from_seq, session_id, owner);
  if (!sub) co_return std::unexpected(std::move(sub.error()));
  std::shared_ptr<session::RemoteOutputStream> stream = std::make_shared<NodeOutputStream>(node_, std::move(*sub));
  co_return stream;
}

asio::awaitable<Result<void>> NodeSessionCluster::send_pty_input(Uuid owner, Uuid session_id, std::string data,
                                                                 std::string connection_id) {
  pm::PeerSendPtyInput input{session_id, {}, std::move(connection_id)};
  input.data.bytes.assign(data.begin(), data.end());
  PeerMessage message = PeerMessage::make(std::move(input));
  co_return co_await node_->transport().send_to_peer(owner, std::move(message));
}

}  // namespace wendro::daemon::cluster_bridge
