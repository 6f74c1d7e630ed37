#pragma once
// The channel of one output subscription: the streaming worker publishes each chunk that
// arrives for the subscriber, and its receivers read at their own pace. It keeps the last 512
// chunks; a receiver that falls further behind loses the oldest and is told how many it
// missed, so that its reader can ask for the stream again instead of showing a gap.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/async/change_signal.hpp"

namespace wendro::cluster {

inline constexpr std::size_t kOutputBroadcastCapacity = 512;

struct OutputChunk {
  std::uint64_t seq = 0;
  std::string data;
};

class OutputReceiver;

class OutputBroadcast : public std::enable_shared_from_this<OutputBroadcast> {
 public:
  static std::shared_ptr<OutputBroadcast> create(std::size_t capacity = kOutputBroadcastCapacity);
  // False when no receiver is left (the chunk is dropped).
  bool publish(OutputChunk chunk);
  OutputReceiver subscribe();
  // Receivers drain what is kept, then see the end.
  void close();
  std::size_t receivers() const;

 private:
  friend class OutputReceiver;
  explicit OutputBroadcast(std::size_t capacity) : capacity_(capacity) {}
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<OutputChunk> kept_;
  std::uint64_t first_index_ = 0;  // the index of kept_.front()
  std::size_t receivers_ = 0;
  bool closed_ = false;
  async::ChangeSignal published_;
};

class OutputReceiver {
 public:
  struct Received {
    std::optional<OutputChunk> chunk;
    std::uint64_t lagged = 0;  // chunks lost before this point (chunk empty)
    bool ended = false;
  };

  OutputReceiver() = default;  // reads as ended
  OutputReceiver(OutputReceiver&& other) noexcept;
  OutputReceiver& operator=(OutputReceiver&&) = delete;
  OutputReceiver(const OutputReceiver&) = delete;
  ~OutputReceiver();

  // The next chunk, a lag report, or the end.
  boost::asio::awaitable<Received> recv();
  // The same without waiting; none when nothing is there yet.
  std::optional<Received> try_recv();

 private:
  friend class OutputBroadcast;
  OutputReceiver(std::shared_ptr<OutputBroadcast> channel, std::uint64_t next) : channel_(std::move(channel)), next_(next) {}
  std::shared_ptr<OutputBroadcast> channel_;
  std::uint64_t next_ = 0;
};

// A client's reading of a remote output subscription: the chunks in order; where the
// subscriber fell so far behind that chunks were lost, one ResyncRequired carrying the last
// sequence number it delivered, so that the client asks for the stream again from there
// instead of showing output with a gap.
class RemoteOutputReader {
 public:
  struct Frame {
    enum class Kind { Chunk, ResyncRequired, Ended } kind = Kind::Ended;
    std::uint64_t seq = 0;  // the chunk's; for ResyncRequired the last delivered
    std::string data;
  };
  explicit RemoteOutputReader(OutputReceiver receiver, std::optional<std::uint64_t> last_seq = std::nullopt);
  boost::asio::awaitable<Frame> next();

 private:
  OutputReceiver receiver_;
  std::optional<std::uint64_t> last_seq_;
};

}  // namespace wendro::cluster
