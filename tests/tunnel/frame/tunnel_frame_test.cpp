// Tunnel frames over in-memory stream halves: round trips of every kind, the byte layout, the
// limits on both sides, and a table of malformed inputs with what each leaves consumed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tunnel/frame.hpp"

namespace wendro::tunnel {
namespace {

using Kind = StreamError::Kind;
using namespace std::string_literals;

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  io.run();
  return std::move(*result);
}

// A receive half holding fixed bytes, handed out in pieces of at most `chunk`; at the end it
// reports `end_error` if set, else the clean end. It records the largest read it was asked for.
class ScriptedRecv : public RecvStream {
 public:
  explicit ScriptedRecv(std::string bytes, std::size_t chunk = std::numeric_limits<std::size_t>::max(),
                        std::optional<StreamError> end_error = {})
      : bytes_(std::move(bytes)), chunk_(chunk), end_error_(std::move(end_error)) {}

  boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    largest_request = std::max(largest_request, into.size());
    if (pos_ == bytes_.size()) {
      if (end_error_) co_return std::unexpected(*end_error_);
      co_return std::size_t{0};
    }
    std::size_t n = std::min({chunk_, into.size(), bytes_.size() - pos_});
    std::memcpy(into.data(), bytes_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  std::size_t consumed() const { return pos_; }
  std::size_t largest_request = 0;

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::optional<StreamError> end_error_;
  std::size_t pos_ = 0;
};

// A send half that takes at most `piece` bytes a write (0: none), keeping them unless told to
// count only, and fails every call with `error` when set.
class RecordingSend : public SendStream {
 public:
  boost::asio::awaitable<StreamResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (error) co_return std::unexpected(*error);
    std::size_t n = std::min(piece, bytes.size());
    if (keep) written.append(reinterpret_cast<const char*>(bytes.data()), n);
    total += n;
    co_return n;
  }
  boost::asio::awaitable<StreamResult<void>> finish() override {
    if (finished) co_return stream_error(Kind::transport, "sending stopped by peer");
    finished = true;
    co_return StreamResult<void>{};
  }
  std::size_t piece = std::numeric_limits<std::size_t>::max();
  bool keep = true;
  std::optional<StreamError> error;
  std::string written;
  std::size_t total = 0;
  bool finished = false;
};

std::string header(std::uint8_t kind, std::uint32_t length) {
  std::string out(1, static_cast<char>(kind));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out;
}

StreamResult<std::optional<TunnelFrame>> read_one(TunnelFrameReader& reader) {
  return run(read_tunnel_frame(reader));
}

TEST(TunnelFrame, EveryKindRoundTripsInOrderThenEndsCleanly) {
  const std::vector<TunnelFrame> frames = {
      TunnelFrame::text("héllo"),  TunnelFrame::binary("\x00\xff\x01"s), TunnelFrame::ping("p"),
      TunnelFrame::pong(""),        TunnelFrame::close(),                 TunnelFrame::binary(""),
      TunnelFrame::text(std::string(70000, 'x')),  // larger than the first reserve: the buffer grows
  };
  RecordingSend out;
  out.piece = 3;  // partial writes are continued
  for (auto& frame : frames) ASSERT_TRUE(run(write_tunnel_frame(out, frame)));
  ASSERT_TRUE(run(finish_tunnel_stream(out)));
  EXPECT_TRUE(out.finished);

  ScriptedRecv in(out.written, 7);
  TunnelFrameReader reader{in, kLaterTunnelFrameLimit};
  for (auto& frame : frames) {
    auto got = read_one(reader);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, frame);
  }
  auto end = read_one(reader);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "the end at a frame boundary is a clean end";
}

TEST(TunnelFrame, WireBytes) {
  struct Case {
    TunnelFrame frame;
    std::string bytes;
  };
  const Case cases[] = {
      {TunnelFrame::binary(""), "\x01\x00\x00\x00\x00"s},
      {TunnelFrame::close(), "\x04\x00\x00\x00\x00"s},
      {TunnelFrame{TunnelFrameKind::close, "ignored"}, "\x04\x00\x00\x00\x00"s},  // close never carries a payload
      {TunnelFrame::text("ab"), "\x00\x02\x00\x00\x00" "ab"s},
      {TunnelFrame::ping(std::string(0x0102, 'p')), "\x02\x02\x01\x00\x00"s + std::string(0x0102, 'p')},
  };
  for (auto& c : cases) {
    RecordingSend out;
    ASSERT_TRUE(run(write_tunnel_frame(out, c.frame)));
    EXPECT_EQ(out.written, c.bytes);
  }
}

// Malformed and edge inputs: what the read gives and how far it consumed the stream.
TEST(TunnelFrame, MalformedInputs) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t limit;
    std::optional<StreamError> end_error;
    std::optional<Kind> error;  // empty: a frame or the clean end
    std::string message;        // checked when not empty
    std::size_t consumed;
  };
  const StreamError transport_end{Kind::unexpected_end, "connection lost"};
  const StreamError reset{Kind::transport, "stream reset by peer"};
  const Case cases[] = {
      {"empty stream is a clean end", "", 16, {}, {}, "", 0},
      {"unexpected end before the kind is a clean end", "", 16, transport_end, {}, "", 0},
      {"a transport failure before the kind passes through", "", 16, reset, Kind::transport, "stream reset by peer", 0},
      {"end after the kind byte", "\x01"s, 16, {}, Kind::unexpected_end, "", 1},
      {"end inside the length", "\x01\x05\x00"s, 16, {}, Kind::unexpected_end, "", 3},
      {"over the limit", header(1, 262145) + "x", 262144, {}, Kind::invalid_data,
       "tunnel frame of 262145 bytes exceeds the 262144 byte limit", 5},
      {"length at 2^32-1", header(1, 0xffffffff), kLaterTunnelFrameLimit, {}, Kind::invalid_data,
       "tunnel frame of 4294967295 bytes exceeds the 268435456 byte limit", 5},
      {"text not UTF-8, payload consumed", header(0, 2) + "\xff\xfe" + header(1, 0), 16, {}, Kind::invalid_data, "",
       7},
      {"cut UTF-8 character", header(0, 2) + "a\xc3", 16, {}, Kind::invalid_data, "", 7},
      {"unknown kind 7 after its payload", header(7, 3) + "abc" + header(1, 0), 16, {}, Kind::invalid_data,
       "unknown tunnel frame tag 7", 8},
      {"unknown kind 9", header(9, 0), 16, {}, Kind::invalid_data, "unknown tunnel frame tag 9", 5},
      {"unknown kind 255", header(255, 1) + "z", 16, {}, Kind::invalid_data, "unknown tunnel frame tag 255", 6},
      {"truncated payload", header(1, 10) + "abc", 16, {}, Kind::unexpected_end, "tunnel frame truncated mid-payload",
       8},
      {"transport failure mid-payload", header(2, 10) + "abc", 16, reset, Kind::transport, "stream reset by peer", 8},
      {"close with a payload reads as close", header(4, 3) + "abc" + header(1, 1) + "n", 16, {}, {}, "", 8},
      {"length equal to the limit", header(1, 16) + std::string(16, 'q'), 16, {}, {}, "", 21},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRecv in(c.bytes, 2, c.end_error);
    TunnelFrameReader reader{in, c.limit};
    auto got = read_one(reader);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *c.error) << got.error().message;
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().message, c.message);
      }
    } else {
      ASSERT_TRUE(got) << got.error().message;
    }
    EXPECT_EQ(in.consumed(), c.consumed);
  }
}

TEST(TunnelFrame, CloseWithPayloadLeavesTheNextFrameReadable) {
  ScriptedRecv in(header(4, 3) + "abc" + header(1, 1) + "n");
  TunnelFrameReader reader{in, 16};
  auto close = read_one(reader);
  ASSERT_TRUE(close && *close);
  EXPECT_EQ(**close, TunnelFrame::close());
  auto next = read_one(reader);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, TunnelFrame::binary("n"));
}

TEST(TunnelFrame, AnnouncedLengthAloneReservesNoMoreThanTheFirstBuffer) {
  ScriptedRecv in(header(1, 1000000) + std::string(10, 'd'));
  TunnelFrameReader reader{in, kLaterTunnelFrameLimit};
  auto got = read_one(reader);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "tunnel frame truncated mid-payload");
  EXPECT_LE(in.largest_request, kTunnelFrameInitialReserve);
}

TEST(TunnelFrame, WriteFailures) {
  {
    RecordingSend stalled;
    stalled.piece = 0;
    auto r = run(write_tunnel_frame(stalled, TunnelFrame::binary("x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::write_zero);
  }
  {
    RecordingSend broken;
    broken.error = StreamError{Kind::transport, "connection lost"};
    auto r = run(write_tunnel_frame(broken, TunnelFrame::text("x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *broken.error) << "the transport's error passes unchanged";
  }
  {
    RecordingSend twice;
    ASSERT_TRUE(run(finish_tunnel_stream(twice)));
    auto again = run(finish_tunnel_stream(twice));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::transport);
  }
}

TEST(TunnelFrame, WriteLimitIsCheckedByLengthBeforeAnyByte) {
  std::string payload(std::size_t{kMaxTunnelFrameWrite} + 1, 'b');
  RecordingSend out;
  out.keep = false;
  auto over = run(write_tunnel_frame(out, TunnelFrame{TunnelFrameKind::binary, std::move(payload)}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::invalid_input);
  EXPECT_EQ(over.error().message, "tunnel frame of 268435457 bytes exceeds limit");
  EXPECT_EQ(out.total, 0u);

  TunnelFrame at_limit{TunnelFrameKind::binary, std::string(kMaxTunnelFrameWrite, 'b')};
  ASSERT_TRUE(run(write_tunnel_frame(out, at_limit)));
  EXPECT_EQ(out.total, std::size_t{kMaxTunnelFrameWrite} + 5);
}

}  // namespace
}  // namespace wendro::tunnel
