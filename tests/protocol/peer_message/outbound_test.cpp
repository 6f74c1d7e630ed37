// A peer message sent to many links is encoded once; a failed encoding is logged once and
// leaves every link without frames.

#include <atomic>
#include <barrier>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "protocol/peer_message/outbound.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// A message without fields, so that its encoded text is short and known in full.
PeerMessage restart_node() { return *read_peer_message(R"({"type":"restart_node"})"); }

// Pads the number to the twelve digits of the last UUID group, so different small numbers give
// different, readable peers.
Uuid peer(int n) { return *Uuid::parse(fmt::format("00000000-0000-0000-0000-{:012}", n)); }

TEST(OutboundPeerMessage, EncodedOnceForConcurrentLinks) {
  std::atomic<int> encodings = 0;
  // The encoder is passed in, so the test can count its calls. It puts the stream number in the
  // bytes, which shows that 7 reaches it. The counter is atomic because any of the threads may be
  // the one that encodes.
  OutboundPeerMessage out(restart_node(), 7, [&](const PeerMessage& m, std::uint8_t stream) -> Result<PeerFrames> {
    ++encodings;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the window for a second encoder
    return PeerFrames{{true, fmt::format("{}:1:{}", stream, to_json(m))}, {true, fmt::format("{}:2", stream)}};
  });
  constexpr int kLinks = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::shared_ptr<const PeerFrames>> got(kLinks);
  std::barrier start(kLinks);
  std::vector<std::thread> links;
  for (int i = 0; i < kLinks; ++i)
    links.emplace_back([&, i] {
      // Holds the threads until all eight have arrived, so that their first requests overlap.
      start.arrive_and_wait();
      got[i] = out.encoded_frames(peer(i));
    });
  // The results may be read only after the joins.
  for (auto& t : links) t.join();
  EXPECT_EQ(encodings, 1);
  ASSERT_NE(got[0], nullptr);
  for (const auto& frames : got) EXPECT_EQ(frames.get(), got[0].get());  // one shared list
  ASSERT_EQ(got[0]->size(), 2u);
  EXPECT_EQ((*got[0])[0].bytes, R"(7:1:{"type":"restart_node"})");
  EXPECT_EQ((*got[0])[1].bytes, "7:2");
}

TEST(OutboundPeerMessage, FailureLoggedOnceNamingTheFirstPeer) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // The default logger is shared by the whole process, so the sink must come off again. The checks
  // before pop_back are EXPECT and not ASSERT, so a failing one does not return early and leave
  // the sink behind.
  spdlog::default_logger()->sinks().push_back(sink);
  int encodings = 0;
  OutboundPeerMessage out(restart_node(), 1, [&](const PeerMessage&, std::uint8_t) -> Result<PeerFrames> {
    ++encodings;
    return fail("number out of range");
  });
  EXPECT_EQ(out.encoded_frames(peer(1)), nullptr);
  // The second peer gets null as well, without a new encoding or a second log line: the failure is
  // remembered just as a success would be.
  EXPECT_EQ(out.encoded_frames(peer(2)), nullptr);
  spdlog::default_logger()->sinks().pop_back();
  EXPECT_EQ(encodings, 1);
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[error]"), std::string::npos) << lines[0];
  // The line names peer 1, whose request ran the encoder.
  EXPECT_NE(lines[0].find("wendro_cluster::transport: failed to serialize outbound peer message peer_id=" +
                          peer(1).to_string() + " error=number out of range"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace wendro::protocoltest
