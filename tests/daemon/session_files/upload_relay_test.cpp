// Staged uploads moved to the node that serves the request naming them, over a fake link that
// hands each window as JSON text to the other node's staging (`serve_stage_upload_chunk`) and
// its answer back: the windows and their `last` flag, the moved file byte for byte, the local
// copy removed after success and failure alike, and the relay's error texts.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session_files/staging.hpp"
#include "daemon/session_files/upload_relay.hpp"
#include "protocol/client_message/files/files.hpp"
#include "tests/daemon/session_files/file_fixtures.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_files {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = client_message;
using testing::read;

struct Window {
  std::uint64_t offset;
  std::size_t length;
  bool last;
  bool operator==(const Window&) const = default;
};

// The serving node's staging, or a fixed answer when one is set.
struct FakeLink : server::PeerForwarder {
  const FileServices* serving = nullptr;
  std::optional<std::string> answer;
  std::vector<Window> windows;
  std::vector<std::chrono::seconds> timeouts;

  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid&, std::string request, std::chrono::seconds timeout) override {
    timeouts.push_back(timeout);
    auto decoded = read_client_message(request);
    if (!decoded || !decoded->get<cm::StageUploadChunk>()) co_return fail("not a window");
    const auto& chunk = *decoded->get<cm::StageUploadChunk>();
    windows.push_back({chunk.offset, chunk.data.bytes.size(), chunk.last});
    if (answer) co_return *answer;
    ServerMessage reply = co_await serve_stage_upload_chunk(*serving, chunk);
    co_return "[" + to_json(reply) + "]";
  }
};

class UploadRelay : public ::testing::Test {
 protected:
  UploadRelay() {
    serving_.blocking = &pool_;
    serving_.data_dir = [this]() -> Result<fs::path> { return remote_; };
    link_.serving = &serving_;
  }

  // A staged upload of `bytes` on this node.
  Uuid staged(const std::string& bytes) {
    const Uuid id = Uuid::v4();
    fs::create_directories(local_ / "uploads");
    std::ofstream(local_ / "uploads" / id.to_string(), std::ios::binary) << bytes;
    return id;
  }

  Result<void> relay(const ClientMessage& request) {
    asio::io_context io;
    std::optional<Result<void>> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      Result<void> moved = co_await relay_upload_to_serving_node(link_, Uuid::v4(), request, local_, pool_);
      out.emplace(std::move(moved));
    }, asio::detached);
    io.run();
    return out.value_or(fail("the relay did not finish"));
  }
  static ClientMessage naming(const Uuid& upload) {
    return ClientMessage::make(cm::SaveSessionFile{Uuid::v4(), "r", "a.bin", upload});
  }

  asio::thread_pool pool_{2};
  platform::testing::TempDir temp_;
  fs::path local_ = temp_.path() / "local";
  fs::path remote_ = temp_.path() / "remote";
  FileServices serving_;
  FakeLink link_;
};

TEST_F(UploadRelay, AnUploadMovesInWindowsTheLastFlagged) {
  constexpr std::size_t W = kMaxUploadWindow;
  struct Case {
    std::size_t size;
    std::vector<Window> windows;
  } cases[] = {
      {20 * 1024 * 1024, {{0, W, false}, {W, W, false}, {2 * W, 20 * 1024 * 1024 - 2 * W, true}}},
      {W, {{0, W, true}}},
      {0, {{0, 0, true}}},
  };
  for (const auto& c : cases) {
    link_.windows.clear();
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const Uuid id = staged(bytes);
    auto moved = relay(naming(id));
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(link_.windows, c.windows) << c.size;
    EXPECT_EQ(read(remote_ / "uploads" / id.to_string()), bytes);
    EXPECT_FALSE(fs::exists(local_ / "uploads" / id.to_string()));
  }
  for (auto t : link_.timeouts) EXPECT_EQ(t, std::chrono::seconds(600));
}

TEST_F(UploadRelay, ARequestNamingNoUploadSendsNothing) {
  auto moved = relay(ClientMessage::make(cm::FsList{"/tmp", std::nullopt}));
  EXPECT_TRUE(moved);
  EXPECT_TRUE(link_.windows.empty());
}

TEST_F(UploadRelay, FailuresEndTheRelayAndTheLocalCopyGoes) {
  struct Case {
    std::string answer;
    std::string message;
    std::size_t size = 100;
  } cases[] = {
      {R"([{"type":"upload_chunk_error","request_id":"x","upload_id":"00000000-0000-0000-0000-000000000001","message":"disk full"}])",
       "failed to move the uploaded file to the node that serves it: disk full", kMaxUploadWindow + 10},
      {R"([{"type":"error","message":"not served"}])", "failed to move the uploaded file to the node that serves it: not served"},
      {"[]", "failed to move the uploaded file to the node that serves it: unexpected reply to an upload window"},
      {R"([{"type":"keepalive_ack"}])", "failed to move the uploaded file to the node that serves it: unexpected reply to an upload window"},
      {"nonsense", "failed to move the uploaded file to the node that serves it: invalid reply to an upload window"},
  };
  for (const auto& c : cases) {
    link_.answer = c.answer;
    link_.windows.clear();
    const Uuid id = staged(std::string(c.size, 'x'));
    auto moved = relay(naming(id));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), c.message);
    EXPECT_EQ(link_.windows.size(), 1u) << "the first refused window ends the relay";
    EXPECT_FALSE(fs::exists(local_ / "uploads" / id.to_string()));
  }
}

TEST_F(UploadRelay, AnUploadNoLongerHereFailsWithTheResolversTextAlone) {
  auto moved = relay(naming(Uuid::v4()));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(), "the uploaded file is no longer on this node; attach it again");
  EXPECT_TRUE(link_.windows.empty());
}

}  // namespace
}  // namespace wendro::daemon::session_files
