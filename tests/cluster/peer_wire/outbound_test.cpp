// A peer message sent to many links is encoded once; a failed encoding is logged once and
// leaves every link without frames.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "cluster/wire/outbound_message.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

// Pads the number to the twelve digits of the last UUID group, so peer(1) ends in 000000000001 and
// each number gives a different id.
Uuid peer(int n) { return *Uuid::parse(fmt::format("00000000-0000-0000-0000-{:012}", n)); }

// Shared by both encoders below and raised from several threads, hence atomic. Each test that
// counts sets it back to 0 first.
std::atomic<int> encodings = 0;

Result<PeerFrames> counting_encoder(const PeerMessage& m, PeerLane lane) {
  ++encodings;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widens the window for a second encoding
  return encode_peer_message(m, lane);
}

Result<PeerFrames> failing_encoder(const PeerMessage&, PeerLane) {
  ++encodings;
  return fail("path contains invalid UTF-8 characters");
}

TEST(OutboundMessage, BroadcastIsEncodedOnceForEveryLink) {
  encodings = 0;
  // Large enough to be chunked: every link gets the same chunks, stamped with the message's lane.
  const PeerMessage big = PeerMessage::make(peer_message::ForwardedResponse{peer(0), std::string(100'000, 'x')});
  const OutboundMessage out(big, lane_for(big), counting_encoder);
  // The 100,000-byte payload is above 65,536, so lane_for chose Transfer.
  EXPECT_EQ(out.lane(), PeerLane::Transfer);
  constexpr int kLinks = 3;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::shared_ptr<const PeerFrames>> got(kLinks);
  std::barrier start(kLinks);
  std::vector<std::thread> links;
  for (int i = 0; i < kLinks; ++i)
    links.emplace_back([&, i] {
      // Holds every thread until all three have arrived, so that their first calls overlap as
      // closely as possible.
      start.arrive_and_wait();
      got[i] = out.encoded_frames(peer(i));
    });
  // The joins must come before the checks: only then are all slots written and visible to this
  // thread.
  for (auto& t : links) t.join();
  EXPECT_EQ(encodings, 1);
  ASSERT_NE(got[0], nullptr);
  for (const auto& frames : got) EXPECT_EQ(frames.get(), got[0].get());  // one shared list
  ASSERT_EQ(got[0]->size(), 2u);
  for (const PeerFrame& f : *got[0]) EXPECT_EQ(f.bytes[1], static_cast<char>(PeerLane::Transfer));
  // A later call, after the race is over, still gets the stored list and does not encode again.
  EXPECT_EQ(out.encoded_frames(peer(9)).get(), got[0].get());
  EXPECT_EQ(encodings, 1);
}

TEST(OutboundMessage, FailureLoggedOnceAndNoLinkSends) {
  encodings = 0;
  log::Capture capture;
  const OutboundMessage out(PeerMessage::of(PeerMessageKind::RestartNode), PeerLane::Interactive, failing_encoder);
  // The failure is remembered like a result: the second and third calls return null without
  // running the encoder again.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(out.encoded_frames(peer(i)), nullptr);
  EXPECT_EQ(encodings, 1);
  // The single line names peer 1, the first link that asked for the frames; the message has no
  // receiver of its own.
  EXPECT_EQ(capture.lines(), (std::vector<log::CapturedLine>{
                                 {log::Level::err, "wendro_cluster::transport",
                                  "failed to serialize outbound peer message peer_id=\"" + peer(1).to_string() +
                                      "\" error=\"path contains invalid UTF-8 characters\""}}));
}

TEST(OutboundMessage, NewMessageTakesItsLane) {
  const auto out = new_outbound_message(PeerMessage::make(peer_message::SessionOutput{peer(1), 1, "x"}));
  // No lane is passed in; it follows from the message, which is session output.
  EXPECT_EQ(out->lane(), PeerLane::Output);
  auto frames = out->encoded_frames(peer(2));
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_TRUE((*frames)[0].binary);
}

}  // namespace
}  // namespace wendro::cluster
