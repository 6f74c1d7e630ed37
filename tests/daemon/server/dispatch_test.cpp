// Requests from the client's frames to their answers: decoding and its error texts, the
// dispatcher's own answers, and handlers found by kind.
#include "daemon/server/dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/server/ws/client/frames.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;

// A small limit stands for the 64 MiB one: the rule is the same.
constexpr std::size_t kMaxChunkedBytesForTest = 1024;

// Gives an empty text for any outcome other than an error, so comparing with an expected message
// also fails when the frame was decoded.
std::string error_of(const DecodedFrame& d) {
  auto* e = std::get_if<FrameError>(&d);
  return e ? e->text : "";
}

TEST(ClientFrames, MalformedInputGetsItsErrorText) {
  chunked::ChunkAssembler chunks(kMaxChunkedBytesForTest);
  // Only the prefix is fixed here; what follows it is the parser's own wording.
  EXPECT_TRUE(error_of(decode_client_frame(true, "not json", chunks)).starts_with("invalid message: "));
  // The type is a known one, yet its JSON form is refused: terminal input must come as a binary
  // frame, as in the last case of this test.
  EXPECT_EQ(error_of(decode_client_frame(true, R"({"type":"send_pty_input","session_id":"11111111-2222-4333-8444-555555555555","data":[1]})", chunks)),
            "invalid message: PTY input is sent as a binary input frame");
  // The type name comes from the client and may be of any length, so it is cut: 100 letters go in
  // and 64 are kept.
  auto unknown = decode_client_frame(true, R"({"type":")" + std::string(100, 'z') + R"("})", chunks);
  EXPECT_EQ(std::get<FrameUnknown>(unknown).request_type, std::string(64, 'z'));
  EXPECT_EQ(std::get<FrameUnknown>(decode_client_frame(true, R"({"type":"no_such_kind"})", chunks)).request_type, "no_such_kind");
  // A client's output frame is ignored; an input frame is terminal input.
  Uuid session = Uuid::v4();
  // Both calls pass binary frames (first argument false). What differs is the direction the frame
  // type stands for.
  EXPECT_TRUE(std::holds_alternative<FrameIgnored>(decode_client_frame(false, encode_output_frame(session, 1, "x"), chunks)));
  auto input = decode_client_frame(false, encode_input_frame(session, "ls\r"), chunks);
  EXPECT_EQ(std::get<ClientMessage>(input).kind, ClientMessageKind::SendPtyInput);
}

// A keepalive is read without the parser only when the text is exactly the one clients write;
// any other text, however close, reads as the reader reads it.
TEST(ClientFrames, TextsCloseToAKeepaliveReadAsTheReaderReadsThem) {
  // Runs each text through the frame decoder and through the plain reader and demands the same
  // outcome, so a shortcut for keepalives cannot accept or refuse anything the reader would treat
  // otherwise.
  chunked::ChunkAssembler chunks(kMaxChunkedBytesForTest);
  // The exact text comes first, then near misses: bytes after or before it, a space inside, an
  // extra field, a cut-off end and a longer type name.
  for (std::string text : {R"({"type":"keepalive"})", R"({"type":"keepalive"}x)", R"({"type":"keepalive"} )",
                           R"( {"type":"keepalive"})", R"({"type": "keepalive"})", R"({"type":"keepalive","x":1})",
                           R"({"type":"keepalive)", R"({"type":"keepalive_ack"})"}) {
    auto decoded = decode_client_frame(true, text, chunks);
    // The reader's result is the expected value, so the test holds no opinion of its own on which
    // near misses are valid.
    auto read = read_client_message(text);
    if (!read) {
      EXPECT_EQ(error_of(decoded), "invalid message: " + read.error().to_string()) << text;
    } else if (read->kind == ClientMessageKind::Unknown) {
      EXPECT_TRUE(std::holds_alternative<FrameUnknown>(decoded)) << text;
    } else {
      ASSERT_TRUE(std::holds_alternative<ClientMessage>(decoded)) << text;
      // Compared as JSON, which covers the payload as well as the kind.
      EXPECT_EQ(to_json(std::get<ClientMessage>(decoded)), to_json(*read)) << text;
    }
  }
  EXPECT_EQ(std::get<ClientMessage>(decode_client_frame(true, R"({"type":"keepalive"})", chunks)).kind,
            ClientMessageKind::Keepalive);
}

TEST(ClientFrames, ChunkLimitsAndReassembly) {
  chunked::ChunkAssembler chunks(kMaxChunkedBytesForTest);
  // Sixteen messages are opened and none finished, which fills the limit on messages in flight.
  // Each already holds the one byte "{", and the steps below build on that.
  for (std::uint32_t id = 0; id < 16; ++id) {
    EXPECT_TRUE(std::holds_alternative<FrameNothing>(decode_client_frame(false, encode_chunk_frame(id, false, "{"), chunks)));
  }
  // Id 16 would be the seventeenth open message, so its first chunk is refused.
  EXPECT_EQ(error_of(decode_client_frame(false, encode_chunk_frame(16, false, "{"), chunks)),
            "invalid message: too many chunked messages in flight");
  // The last chunk completes the "{" stored under id 3 into a whole keepalive object. It also ends
  // that message, which leaves room for a new id.
  auto done = decode_client_frame(false, encode_chunk_frame(3, true, R"("type":"keepalive"})"), chunks);
  EXPECT_EQ(std::get<ClientMessage>(done).kind, ClientMessageKind::Keepalive);
  // Id 4 already holds 1 byte, so 1 + 1024 = 1025 bytes goes over the limit of 1024, although this
  // chunk alone would fit.
  EXPECT_EQ(error_of(decode_client_frame(false, encode_chunk_frame(4, true, std::string(kMaxChunkedBytesForTest, 'a')), chunks)),
            "invalid message: chunked message exceeds the size limit");
  // Id 99 is new and complete in one chunk. It is accepted only because id 3 has finished, and
  // then fails on its content: neither byte can occur in UTF-8.
  EXPECT_EQ(error_of(decode_client_frame(false, encode_chunk_frame(99, true, "\xff\xfe"), chunks)), "invalid message: not UTF-8");
}

// The dispatcher over a recording writer channel.
struct Dispatch : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<WriterChannel> items = std::make_shared<WriterChannel>();
  // Replies to the client land in items, where texts() reads them back.
  ClientOutbound out{items};
  std::shared_ptr<ReplyChannel> replies = std::make_shared<ReplyChannel>(kReplyChannelCapacity);
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  std::string connection_id = "c1";
  std::shared_ptr<HandlerTable> table = std::make_shared<HandlerTable>();
  DispatchServices services;

  // Handles one message to its end and returns the handler's result. What it sent to the client is
  // not part of that result and stays in the channel until texts() is called.
  Result<void> run(ClientMessage m) {
    // Set on every run, because a test may have put a new table in place since the last one.
    services.handlers = table;
    services.daemon_version = "9.9.9";
    auto f = asio::co_spawn(io, handle_client_message(services, RequestContext{out, replies, identity, connection_id, std::nullopt}, std::move(m)),
                            asio::use_future);
    // Returns when the loop has no work left, so the future is ready by then. The restart lets the
    // next run() use the same loop, which would otherwise return at once.
    io.run();
    io.restart();
    return f.get();
  }
  // Takes everything queued so far, so each check sees only the replies since the last call. An
  // item that is not a text makes std::get throw and fails the test.
  std::vector<std::string> texts() {
    std::vector<std::string> out_texts;
    while (auto item = items->try_pop()) out_texts.push_back(std::get<WriterItem::Text>(item->v).text);
    return out_texts;
  }
};

// Covers the kinds the dispatcher settles without a handler, with an empty table and no cluster
// set up. An error reply to the client still counts as a handled request, so run() succeeds for
// those.
TEST_F(Dispatch, TheDispatchersOwnAnswers) {
  struct Case {
    ClientMessageKind kind;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {ClientMessageKind::Keepalive, {R"({"type":"keepalive_ack"})"}},
      {ClientMessageKind::ListProjects, {R"({"type":"error","message":"list_projects is not served by this build"})"}},
      {ClientMessageKind::TaskMoveStep, {R"({"type":"error","message":"task move steps are internal daemon requests"})"}},
      {ClientMessageKind::UserActive, {}},
      {ClientMessageKind::KillSession, {}},  // served elsewhere: a routing fault, logged
  };
  log::Capture capture;
  for (const auto& c : cases) {
    auto r = run(ClientMessage::of(c.kind));
    ASSERT_TRUE(r) << static_cast<int>(c.kind) << " " << r.error().to_string();
    EXPECT_EQ(texts(), c.replies) << static_cast<int>(c.kind);
  }
  EXPECT_NE(capture.text().find("off-loop client message reached handle_client_message - routing bug"), std::string::npos);
  // The fixture's connection already has an identity, so a second login is answered with an error
  // text.
  client_message::Auth auth;
  ASSERT_TRUE(run(ClientMessage::make(auth)));
  EXPECT_EQ(texts(), std::vector<std::string>{R"({"type":"error","message":"already authenticated"})"});
  // An unknown kind comes back as a failure instead of a queued reply, and its text carries the
  // version that run() put into the services.
  auto unknown = run(ClientMessage::of(ClientMessageKind::Unknown));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "this node runs 9.9.9 and does not understand this request from a newer client; update the node");
  client_message::CreateAgentWorkspace workspace;
  // Naming a target node is what leads to the cluster check; without a cluster the request is
  // refused with a reply.
  workspace.node_id = Uuid::v4();
  ASSERT_TRUE(run(ClientMessage::make(workspace)));
  EXPECT_EQ(texts(), std::vector<std::string>{R"({"type":"error","message":"not in a cluster - cannot target another node"})"});
}

TEST_F(Dispatch, HandlersAreFoundByKind) {
  // With a handler in the table, the same kind that was "not served by this build" in the test
  // above now reaches it.
  table->add(ClientMessageKind::ListProjects, [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    (void)ctx.out.queue_text("listed");
    co_return Result<void>{};
  });
  ASSERT_TRUE(run(ClientMessage::of(ClientMessageKind::ListProjects)));
  EXPECT_EQ(texts(), std::vector<std::string>{"listed"});
  // A kind takes one handler. A second one throws instead of silently replacing the first.
  EXPECT_THROW(table->add(ClientMessageKind::ListProjects, {}), std::logic_error);
  // Kinds the kind table routes to no local handler take none.
  for (auto kind : {ClientMessageKind::CloseAgent, ClientMessageKind::WatchClusterMetrics, ClientMessageKind::Auth,
                    ClientMessageKind::TaskMoveStep, ClientMessageKind::Keepalive, ClientMessageKind::Unknown}) {
    EXPECT_THROW(table->add(kind, {}), std::logic_error) << ClientMessage::of(kind).tag();
  }
  // The payload type belongs to a server message, so no client kind matches it. The mistake shows
  // when the handler is registered, not when a request comes in.
  EXPECT_THROW(table->on<server_message::AgentDeleted>([](RequestContext, server_message::AgentDeleted) {}),
               std::logic_error);
  // Lists the kinds that should have a handler but have none: ListTasks is there, ListProjects has
  // one by now, and Keepalive is answered by the dispatcher itself.
  const auto unserved = table->unserved();
  EXPECT_EQ(std::ranges::count(unserved, ClientMessageKind::ListProjects), 0);
  EXPECT_EQ(std::ranges::count(unserved, ClientMessageKind::ListTasks), 1);
  EXPECT_EQ(std::ranges::count(unserved, ClientMessageKind::Keepalive), 0);
}

// The typed form hands the handler its payload and sends what it returns: replies, a result
// of replies (a failure is the caller's to answer), or nothing.
TEST_F(Dispatch, TypedHandlersTakeThePayloadAndSendTheirReplies) {
  // Several replies from one handler must reach the client in the order of the vector.
  table->on<client_message::RenameAgent>([](RequestContext, const client_message::RenameAgent& rename) {
    return std::vector<ServerMessage>{error_reply("renamed to " + rename.title), error_reply("second")};
  });
  table->on<client_message::MarkAgentRead>(
      [](RequestContext, const client_message::MarkAgentRead&) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return fail("marking failed");
      });
  int listed = 0;
  // Registered by kind instead of payload type, so the handler gets the context alone. Returning
  // nothing means no reply is sent.
  table->on<ClientMessageKind::ListTasks>([&](RequestContext) { ++listed; });

  client_message::RenameAgent rename;
  rename.title = "a";
  ASSERT_TRUE(run(ClientMessage::make(rename)));
  EXPECT_EQ(texts(), (std::vector<std::string>{R"({"type":"error","message":"renamed to a"})",
                                                R"({"type":"error","message":"second"})"}));
  // A request built without its payload gets the default one.
  ASSERT_TRUE(run(ClientMessage::of(ClientMessageKind::RenameAgent)));
  // The default payload has an empty title, hence the text ending right after "renamed to ".
  EXPECT_EQ(texts(), (std::vector<std::string>{R"({"type":"error","message":"renamed to "})",
                                                R"({"type":"error","message":"second"})"}));
  // The failure passes through run() unchanged; the dispatcher does not turn it into an error
  // reply here.
  auto marked = run(ClientMessage::make(client_message::MarkAgentRead{}));
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(), "marking failed");
  ASSERT_TRUE(run(ClientMessage::of(ClientMessageKind::ListTasks)));
  EXPECT_EQ(listed, 1);
  EXPECT_TRUE(texts().empty());
}

// Every handler form, each suspended once before it reads its payload and context: both must
// outlive the suspension (the sanitizer build catches a handler that reads them freed), and
// each form's replies or failure reach the caller as before.
TEST_F(Dispatch, EveryHandlerFormAnswersAfterSuspending) {
  using Rename = client_message::RenameAgent;
  using Replies = std::vector<ServerMessage>;
  // Posts to the coroutine's own executor and waits for that, so the handler is really suspended
  // and goes on in a later turn of the loop. By then anything its caller kept only on the stack is
  // gone.
  auto pause = []() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  struct Case {
    const char* name;
    // Registers the form under test. The lambdas capture pause by reference, which holds because
    // the cases run before this test body ends.
    std::function<void(HandlerTable&)> add;
    std::vector<std::string> texts;
    std::string failure;  // empty: the handler succeeds
  };
  // Must match the title given to every request below, which is "b".
  const std::string renamed = R"({"type":"error","message":"renamed to b"})";
  const Case cases[] = {
      {"sync message", [](HandlerTable& t) { t.on<Rename>([](RequestContext, Rename& r) { return error_reply("renamed to " + r.title); }); },
       {renamed}, ""},
      {"sync failure", [](HandlerTable& t) { t.on<Rename>([](RequestContext, Rename& r) -> Result<void> { return fail("no " + r.title); }); },
       {}, "no b"},
      {"awaitable void",
       [&](HandlerTable& t) {
         // The payload is taken by reference, so the coroutine frame holds no copy; the caller has
         // to keep the message alive until the handler ends. This form sends its reply itself.
         t.on<Rename>([&](RequestContext ctx, Rename& r) -> asio::awaitable<void> {
           co_await pause();
           (void)send_to_client(ctx.out, error_reply("renamed to " + r.title));
         });
       },
       {renamed}, ""},
      {"awaitable message",
       [&](HandlerTable& t) {
         t.on<Rename>([&](RequestContext, Rename& r) -> asio::awaitable<ServerMessage> {
           co_await pause();
           co_return error_reply("renamed to " + r.title);
         });
       },
       {renamed}, ""},
      {"awaitable replies",
       [&](HandlerTable& t) {
         // Here the context is a reference too. Answering with the connection id after the pause
         // proves that it is still readable, along with the payload.
         t.on<Rename>([&](const RequestContext& ctx, Rename& r) -> asio::awaitable<Replies> {
           co_await pause();
           co_return Replies{error_reply("renamed to " + r.title), error_reply(ctx.connection_id)};
         });
       },
       {renamed, R"({"type":"error","message":"c1"})"}, ""},
      {"awaitable result of replies",
       [&](HandlerTable& t) {
         t.on<Rename>([&](RequestContext, Rename& r) -> asio::awaitable<Result<Replies>> {
           co_await pause();
           // Reads the title after the pause even on the failing path, so the failure text also
           // depends on the payload being alive.
           co_return fail("no " + r.title);
         });
       },
       {}, "no b"},
      {"awaitable result",
       [&](HandlerTable& t) {
         t.on<Rename>([&](const RequestContext& ctx, Rename& r) -> asio::awaitable<Result<void>> {
           co_await pause();
           // The outcome of sending becomes the handler's own result, so a refused send would
           // reach the caller as a failure.
           co_return send_to_client(ctx.out, error_reply("renamed to " + r.title));
         });
       },
       {renamed}, ""},
      {"context only",
       [&](HandlerTable& t) {
         // Without a payload parameter there is no title to read, so the name is written out to
         // give the same text as the other forms.
         t.on<ClientMessageKind::RenameAgent>([&](const RequestContext& ctx) -> asio::awaitable<Replies> {
           co_await pause();
           co_return Replies{error_reply("renamed to b"), error_reply(ctx.connection_id)};
         });
       },
       {renamed, R"({"type":"error","message":"c1"})"}, ""},
  };
  for (const auto& c : cases) {
    // A new table for each case, since a second handler for the same kind would throw; run() picks
    // it up through the services.
    table = std::make_shared<HandlerTable>();
    c.add(*table);
    // Built afresh for each case: run() takes the message over, and the handlers get a payload
    // they could change.
    Rename rename;
    rename.title = "b";
    auto r = run(ClientMessage::make(rename));
    if (c.failure.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.failure) << c.name;
    }
    // Checked for failing cases too, where the expected list is empty: a failure must not leave a
    // reply behind, and the next case starts with an empty channel.
    EXPECT_EQ(texts(), c.texts) << c.name;
  }
}

}  // namespace
}  // namespace wendro::daemon::server
