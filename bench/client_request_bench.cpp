// What one keepalive costs a client connection's loop outside the socket: the decode of its
// frame and the dispatcher's answer filed for the writer, beside the general reader and the
// general encoder those two paths avoid.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/ws/client/frames.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/server_message/server_message.hpp"

namespace {
using namespace wendro;
using namespace wendro::daemon;
using namespace wendro::daemon::server;

const std::string kKeepalive = R"({"type":"keepalive"})";

void BM_DecodeKeepaliveFrame(benchmark::State& state) {
  chunked::ChunkAssembler chunks(1 << 20);
  for (auto _ : state) {
    auto decoded = decode_client_frame(true, kKeepalive, chunks);
    benchmark::DoNotOptimize(decoded);
  }
}

// The general reader, as every other request is read (from a copy of the text, as the decode
// above is given one).
void BM_ReadKeepaliveWithTheReader(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = kKeepalive;
    auto read = read_client_message(text);
    benchmark::DoNotOptimize(read);
  }
}

// The dispatcher's answer, filed on a writer channel and taken off again.
void BM_AnswerKeepalive(benchmark::State& state) {
  auto items = std::make_shared<WriterChannel>();
  ClientOutbound out{items};
  auto replies = std::make_shared<ReplyChannel>(kReplyChannelCapacity);
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  const std::string connection_id = "bench";
  DispatchServices services;
  const auto request = ClientMessage::of(ClientMessageKind::Keepalive);
  const RequestContext ctx{out, replies, identity, connection_id, std::nullopt};
  for (auto _ : state) {
    auto answered = dispatch_at_once(services, ctx, request);
    benchmark::DoNotOptimize(answered);
    auto item = items->try_pop();
    benchmark::DoNotOptimize(item);
  }
}

// The general encoder, as the answer was made for every reply.
void BM_EncodeKeepaliveAck(benchmark::State& state) {
  for (auto _ : state) {
    auto text = to_json(ServerMessage::of(ServerMessageKind::KeepaliveAck));
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_DecodeKeepaliveFrame);
BENCHMARK(BM_ReadKeepaliveWithTheReader);
BENCHMARK(BM_AnswerKeepalive);
BENCHMARK(BM_EncodeKeepaliveAck);

}  // namespace

BENCHMARK_MAIN();
