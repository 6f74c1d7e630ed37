// Where a vault file request is served: a `node_id` naming another node of the cluster sends
// the request there without it, and its reply comes back naming that node (a generic error
// turned into the request's own); this node's own id, or none, is served here; a text that is
// no UUID, or any node while the daemon runs alone, is refused.

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/notes/handlers/requests.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;

// Takes the place of the link to other nodes: it keeps the last target and request and hands back
// a prepared answer. `sent` still being empty is how a test knows nothing was forwarded.
struct RecordingPeer : daemon::server::PeerForwarder {
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request,
                                                              std::chrono::seconds) override {
    to = node;
    sent = std::move(request);
    co_return answer;
  }
  Uuid to;
  std::string sent;
  // A JSON array of reply messages; the empty array means the peer sent none.
  std::string answer = "[]";
};

class NotesRouting : public testing::Test {
 protected:
  // Configures one vault with no node list, which leaves it open to every peer until a test adds
  // one. `cluster` is optional and has to be emplaced before node_id can be set.
  void SetUp() override {
    fs::create_directories(temp_ / "vault");
    std::ofstream(temp_ / "vault" / "a.md") << "a\n";
    config::DaemonConfig config;
    config.cluster.emplace();
    config.cluster->node_id = here_;
    config::VaultSection vault{.id = "work", .name = "Work"};
    vault.local_dir = (temp_ / "vault").string();
    config.vaults = {vault};
    auto services = std::make_shared<NotesServices>();
    services->config = std::make_shared<config::SharedConfig>(std::move(config));
    services_ = services;
  }
  // Runs one request through the real handler and expects exactly one reply. `clustered` false
  // passes a null forwarder, which is what makes the daemon count as running alone, as the config
  // keeps its cluster section. `forwarded_from` names the node a request came from; without it the
  // request is a client's own.
  ServerMessage ask(ClientMessage request, bool clustered = true, std::optional<Uuid> forwarded_from = std::nullopt) {
    daemon::server::HandlerTable table;
    add_notes_handlers(table, services_, clustered ? peer_ : nullptr, here_);
    const auto* handler = table.find(request.kind);
    EXPECT_TRUE(handler);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, daemon::server::collect_handler_replies(*handler, std::move(request), forwarded_from),
                                      boost::asio::use_future);
    // Runs the coroutine to its end on this thread, so the future is ready afterwards and get()
    // rethrows anything the handler threw. `table` must live until then, because the coroutine was
    // given a handler that belongs to it.
    io.run();
    auto replies = done.get();
    EXPECT_EQ(replies.size(), 1u);
    // With no reply an empty object is parsed instead, so a failed count above does not turn into
    // an out-of-range access.
    auto reply = read_server_message(replies.empty() ? "{}" : replies[0]);
    EXPECT_TRUE(reply) << (replies.empty() ? "" : replies[0]);
    return reply ? *reply : ServerMessage{};
  }
  // Leaves the vault unnamed, so these requests also depend on the single configured vault being
  // chosen.
  static ClientMessage read(std::optional<std::string> node) { return ClientMessage::make(cm::ReadNote{"a.md", std::move(node), std::nullopt}); }

  platform::testing::TempDir temp_;
  Uuid here_ = Uuid::v4(), there_ = Uuid::v4();
  std::shared_ptr<RecordingPeer> peer_ = std::make_shared<RecordingPeer>();
  std::shared_ptr<const NotesServices> services_;
};

TEST_F(NotesRouting, AnotherNodesVaultIsAskedThereWithoutTheNodeId) {
  sm::NoteContent there;
  // A value no routing could produce, so finding there_ in the reply proves that the forwarding
  // side writes the node itself and does not trust the peer's text.
  there.node_id = "whatever the peer wrote";
  there.vault_id = "far";
  there.path = "a.md";
  there.content = "from there";
  peer_->answer = "[" + to_json(ServerMessage::make(there)) + "]";
  auto reply = ask(read(there_.to_string()));
  // get gives null when the reply is of another kind, hence an ASSERT before it is dereferenced.
  ASSERT_TRUE(reply.get<sm::NoteContent>()) << debug(reply);
  EXPECT_EQ(reply.get<sm::NoteContent>()->content, "from there");
  EXPECT_EQ(reply.get<sm::NoteContent>()->node_id, there_.to_string());
  EXPECT_EQ(peer_->to, there_);
  EXPECT_NE(peer_->sent.find("read_note"), std::string::npos) << peer_->sent;
  EXPECT_EQ(peer_->sent.find(there_.to_string()), std::string::npos) << peer_->sent;

  // A generic error from there becomes the request's own error; no answer at all as well.
  peer_->answer = "[" + to_json(ServerMessage::make(sm::Error{"vault is busy"})) + "]";
  reply = ask(read(there_.to_string()));
  ASSERT_TRUE(reply.get<sm::NoteError>()) << debug(reply);
  EXPECT_EQ(reply.get<sm::NoteError>()->message, "vault is busy");
  EXPECT_EQ(reply.get<sm::NoteError>()->node_id, there_.to_string());
  EXPECT_EQ(reply.get<sm::NoteError>()->path, "a.md");
  peer_->answer = "[]";
  // The error's kind follows the request's: a note read fails as NoteError with its path, a chunk
  // read as FsChunkError with the request id the client needs to match it.
  reply = ask(ClientMessage::make(cm::ReadNoteChunk{"k1", "a.md", 0, 10, there_.to_string(), std::nullopt}));
  ASSERT_TRUE(reply.get<sm::FsChunkError>()) << debug(reply);
  EXPECT_EQ(reply.get<sm::FsChunkError>()->request_id, "k1");
}

TEST_F(NotesRouting, ThisNodeIsServedHereAndBadNodesAreRefused) {
  // Three ways of meaning this node: no id, an empty one, and its own. An empty string is not
  // treated as a malformed UUID.
  for (std::optional<std::string> node : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>(here_.to_string())}) {
    auto reply = ask(read(node));
    ASSERT_TRUE(reply.get<sm::NoteContent>()) << debug(reply);
    EXPECT_EQ(reply.get<sm::NoteContent>()->content, "a\n");
    EXPECT_EQ(reply.get<sm::NoteContent>()->vault_id, "work");
  }
  // Checked after all three, so none of them went through the forwarder.
  EXPECT_TRUE(peer_->sent.empty());
  auto bad = ask(read("node-1"));
  ASSERT_TRUE(bad.get<sm::NoteError>()) << debug(bad);
  EXPECT_EQ(bad.get<sm::NoteError>()->message, "invalid node_id: expected a UUID");
  // Even this node's own id is refused when alone, though the same request succeeded above with a
  // forwarder.
  auto alone = ask(read(here_.to_string()), false);
  ASSERT_TRUE(alone.get<sm::NoteError>()) << debug(alone);
  EXPECT_EQ(alone.get<sm::NoteError>()->message, "cannot route Notes to an explicit node while this daemon is not clustered");
}

// A peer that forwards a request reaches only the vaults whose nodes list it; a vault kept
// everywhere is open to every peer.
TEST_F(NotesRouting, APeerReachesOnlyTheVaultsThatListIt) {
  // A fresh id that appears in no list, unlike there_.
  const Uuid stranger = Uuid::v4();
  auto open_to_all = ask(read(std::nullopt), true, stranger);
  EXPECT_TRUE(open_to_all.get<sm::NoteContent>()) << to_json(open_to_all);

  {
    // The shared config is not edited in place: a copy of the snapshot is changed and then swapped
    // in while the writer mutex is held. The block releases that mutex before the next request.
    auto next = std::make_shared<config::DaemonConfig>(*services_->config->snapshot());
    next->vaults[0].nodes = {here_.to_string(), there_.to_string()};
    std::lock_guard writer(services_->config->writer_mutex());
    services_->config->replace(std::move(next));
  }
  // Refused although the request names no vault, so the check applies to the vault that was
  // chosen. The new list takes effect without rebuilding the services.
  auto refused = ask(read(std::nullopt), true, stranger);
  ASSERT_TRUE(refused.get<sm::NoteError>()) << to_json(refused);
  EXPECT_EQ(refused.get<sm::NoteError>()->message, "vault Work is not available to the requesting node");
  // Naming the vault explicitly does not get round the list.
  auto by_id = ask(ClientMessage::make(cm::ReadNote{"a.md", std::nullopt, "work"}), true, stranger);
  ASSERT_TRUE(by_id.get<sm::NoteError>());
  // The same request from a listed node passes, so the refusals depend on who is asking and not on
  // the request having been forwarded.
  auto listed_peer = ask(read(std::nullopt), true, there_);
  EXPECT_TRUE(listed_peer.get<sm::NoteContent>()) << to_json(listed_peer);
  // The vault list itself names no vault: never refused.
  auto vaults = ask(ClientMessage::of(ClientMessageKind::ListVaults), true, stranger);
  EXPECT_FALSE(vaults.get<sm::NoteError>()) << to_json(vaults);
}

}  // namespace
}  // namespace wendro::notes
