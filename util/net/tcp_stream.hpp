#pragma once
// The TCP ByteStream, over Beast's tcp_stream for its deadline. Only the transports' own files
// include this.

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>

#include "util/net/byte_stream.hpp"
#include "util/net/direct_socket.hpp"

namespace wendro::net {

class TcpByteStream final : public ByteStream, public DirectSocket {
 public:
  explicit TcpByteStream(boost::beast::tcp_stream stream) : stream_(std::move(stream)) {}
  executor_type get_executor() override { return stream_.get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override;
  void close() override { stream_.close(); }
  boost::beast::tcp_stream& tcp() { return stream_; }
  // Untimed operations need nothing of the Beast stream: they go straight to its socket.
  TcpSocket* direct_socket() override { return timed_ ? nullptr : &stream_.socket(); }

 protected:
  void read_some(const MutableBuffers& buffers, IoHandler handler) override;
  void write_some(const ConstBuffers& buffers, IoHandler handler) override;
  void teardown(boost::beast::role_type role, DoneHandler handler) override;

 private:
  boost::beast::tcp_stream stream_;
  bool timed_ = false;  // a deadline is set
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // gone with the stream, for a teardown's cancellation
};

}  // namespace wendro::net
