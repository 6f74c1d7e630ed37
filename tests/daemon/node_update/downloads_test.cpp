// The chunked download against a writer the test plays: the chunks reassemble to the signed
// digest, exact chunk boundaries, at most 16 chunks on the writer at once, and the
// interruption text when the writer drops one. The range header table of the HTTP route.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/node_update/artifact_downloads.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::node_update {
namespace {

namespace asio = boost::asio;
using server::WriterItem;

struct Seen {
  std::string type;
  std::uint64_t offset = 0;
  std::string data;
  bool last = false;
  std::string message;
};

Seen read_item(const std::string& text) {
  auto v = json::parse(text);
  Seen s;
  s.type = v->find("type")->as_string();
  if (s.type == "client_artifact_chunk") {
    s.offset = v->find("offset")->as_unsigned();
    auto raw = base64::decode(v->find("data")->as_string());
    s.data.assign(raw->begin(), raw->end());
    s.last = v->find("last")->as_bool();
  } else if (const auto* m = v->find("message")) {
    s.message = m->as_string();
  }
  return s;
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WENDRO_CLIENTS_DIR", (temp_.path() / "clients").c_str(), 1); }
  void TearDown() override { ::unsetenv("WENDRO_CLIENTS_DIR"); }

  std::string stage(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
    auto a = testing::signed_artifact(update::ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
    EXPECT_TRUE(stage_verified_release_artifact(temp_.path() / "clients/cli/linux-x64", testing::verified(a), bytes));
    return bytes;
  }
  // Runs the download; `writer` sees each item as the connection's writer would.
  void run(std::function<void(server::WriterChannel&, bool& done)> writer, ClientArtifactKind kind = ClientArtifactKind::Cli,
           std::string platform = "linux-x64") {
    auto channel = std::make_shared<server::WriterChannel>();
    bool done = false;
    {
      server::ClientOutbound out(channel);
      DownloadServices services{.blocking = &pool_, .version = "1.15.71"};
      asio::co_spawn(io_, [&, out]() -> asio::awaitable<void> {
        co_await stream_client_artifact(out, services, kind, platform);
        done = true;
      }, asio::detached);
      while (!done) {
        io_.run_for(std::chrono::milliseconds(5));
        writer(*channel, done);
      }
    }
    io_.restart();
  }

  platform::testing::TempDir temp_;
  asio::io_context io_;
  asio::thread_pool pool_{1};
};

std::optional<std::string> text_of(WriterItem& item) {
  if (auto* r = std::get_if<WriterItem::ReceiptText>(&item.v)) {
    r->receipt.settle(server::Delivery::written);
    return r->text;
  }
  if (auto* t = std::get_if<WriterItem::Text>(&item.v)) return t->text;
  return std::nullopt;
}

TEST_F(Downloads, ChunksReassembleToTheSignedBuild) {
  for (std::size_t size : {std::size_t{262144}, std::size_t{262145}, std::size_t{1} << 20}) {
    const std::string bytes = stage(size);
    std::vector<Seen> seen;
    run([&](server::WriterChannel& ch, bool&) {
      while (auto item = ch.try_pop())
        if (auto t = text_of(*item)) seen.push_back(read_item(*t));
    });
    std::string joined;
    for (const auto& s : seen) {
      ASSERT_EQ(s.type, "client_artifact_chunk");
      EXPECT_EQ(s.offset, joined.size());
      joined += s.data;
      EXPECT_EQ(s.last, joined.size() == size);
    }
    EXPECT_EQ(seen.size(), (size + kChunkSize - 1) / kChunkSize) << size;
    EXPECT_EQ(joined, bytes) << size;
  }
}

TEST_F(Downloads, AStalledWriterHoldsSixteenAndADropInterrupts) {
  stage(17 * kChunkSize);
  std::vector<WriterItem> held;
  std::vector<Seen> after;
  bool dropped = false;
  run([&](server::WriterChannel& ch, bool&) {
    while (auto item = ch.try_pop()) {
      if (dropped) {
        if (auto t = text_of(*item)) after.push_back(read_item(*t));
      } else {
        held.push_back(std::move(*item));
      }
    }
    if (!dropped && held.size() == kMaxQueuedChunks) {
      // Give the download every chance to run ahead, then drop the oldest.
      for (int i = 0; i < 20; ++i) io_.run_for(std::chrono::milliseconds(5));
      EXPECT_EQ(ch.size(), 0u) << "a 17th chunk was queued before the oldest was written";
      held.erase(held.begin());
      dropped = true;
    }
  });
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().type, "client_artifact_error");
  EXPECT_EQ(after.back().message, "the artifact transfer was interrupted; try again");
}

TEST_F(Downloads, NothingVerifiedAnswersTheError) {
  std::vector<Seen> seen;
  run([&](server::WriterChannel& ch, bool&) {
        while (auto item = ch.try_pop())
          if (auto t = text_of(*item)) seen.push_back(read_item(*t));
      },
      ClientArtifactKind::Cli, "android-arm64");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "no verified client artifact staged for this kind/platform");
}

TEST(RangeHeader, OnlyAnOpenEndedStartInsideTheFile) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::uint64_t> start;
  };
  for (const auto& c : std::vector<Case>{{"bytes=100-", 100},
                                         {" bytes=+100- ", 100},
                                         {"bytes=0-", std::nullopt},
                                         {"bytes=1000-", std::nullopt},
                                         {"bytes=100-199", std::nullopt},
                                         {"bytes=5-10", std::nullopt},
                                         {"bytes=100-,200-", std::nullopt},
                                         {"bytes=-500", std::nullopt},
                                         {"items=100-", std::nullopt},
                                         {"bytes=1\x01-", std::nullopt},
                                         {std::nullopt, std::nullopt}})
    EXPECT_EQ(parse_resume_range(c.header, 1000), c.start) << c.header.value_or("(none)");
}

}  // namespace
}  // namespace wendro::daemon::node_update
