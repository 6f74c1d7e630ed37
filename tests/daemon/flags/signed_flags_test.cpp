// Signed flags: the install id, the cached document, acceptance against replays, and the
// refresh pass against a loopback release service.

#include <atomic>
#include <fstream>

#include "daemon/flags/flag_refresh.hpp"
#include "daemon/flags/signed_flags.hpp"
#include "util/update/release/signature.hpp"

#include "tests/util/update/loopback_server.hpp"
#include "tests/util/update/release_fixture.hpp"
#include "tests/daemon/config/load_support.hpp"

namespace wendro::config::test {
namespace {

using update::RemoteFlagState;
using Kind = RemoteFlagState::Kind;
using update::testing::LoopbackServer;

class Flags : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    fs::create_directories(data_dir());
  }
  std::string signed_doc(std::uint64_t issued_at, update::RemoteFlags flags, const update::testing::TestKey* key = nullptr) {
    update::SignedRemoteFlags doc{issued_at, std::move(flags), {}};
    const auto& k = key ? *key : release_.current;
    doc.signatures.push_back(update::sign_release_text(k.seed, k.id, *update::flags_signing_text(issued_at, doc.flags)));
    return write_signed_flags(doc);
  }
  FlagsVerifier verify() const { return flags_verifier_with(release_.keys); }
  fs::path cache() const { return data_dir() / "flags.json"; }

  update::testing::ReleaseFixture release_;
  const update::RemoteFlags voice_on_{{"chat.voice", {Kind::on, 0}}};
  const update::RemoteFlags voice_off_{{"chat.voice", {Kind::off, 0}}};
};

TEST_F(Flags, InstallIdIsKeptCanonicalisedOrReplaced) {
  auto first = load_install_id(data_dir());
  ASSERT_TRUE(first);
  EXPECT_EQ(load_install_id(data_dir()).value(), *first);

  std::ofstream(data_dir() / "install_id", std::ios::trunc) << "  0E4B2A4C-1F2D-4C3B-9A8E-7F6D5C4B3A29\n";
  EXPECT_EQ(load_install_id(data_dir()).value(), "0e4b2a4c-1f2d-4c3b-9a8e-7f6d5c4b3a29");

  std::ofstream(data_dir() / "install_id", std::ios::trunc) << "not an id";
  auto replaced_id = load_install_id(data_dir());
  ASSERT_TRUE(replaced_id);
  EXPECT_TRUE(logged("feature flags: install id is malformed - replacing it"));
  EXPECT_EQ(platform::read_file(data_dir() / "install_id").value(), *replaced_id);
}

TEST_F(Flags, AcceptsNewerRefusesReplaysAndChangedTwins) {
  FeatureService svc({}, "install");
  ASSERT_TRUE(accept_signed_flags(svc, cache(), signed_doc(100, voice_on_), verify()));
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice));
  EXPECT_TRUE(logged("feature flags: accepted a signed flags.json"));
  std::string cached = platform::read_file(cache()).value();

  // The same document again: silently fine, nothing rewritten.
  auto v = svc.version();
  ASSERT_TRUE(accept_signed_flags(svc, cache(), signed_doc(100, voice_on_), verify()));
  EXPECT_EQ(svc.version(), v);

  const auto stranger = update::testing::TestKey::from_fill(0x33);
  struct Refused {
    std::string body;
    std::string message;
  } refused[] = {
      {signed_doc(99, voice_off_), "refusing flags.json issued at 99: older than the accepted document issued at 100 (a replay)"},
      {signed_doc(100, voice_off_), "refusing flags.json issued at 100: it differs from the accepted document with the same issue time"},
      {signed_doc(200, voice_off_, &release_.next) + "x", "flags.json is not a signed flags document (first 200 bytes: {"},
      {signed_doc(200, voice_off_, &stranger),
       "flags.json does not verify"},
  };
  for (const auto& r : refused) {
    auto got = accept_signed_flags(svc, cache(), r.body, verify());
    ASSERT_FALSE(got) << r.message;
    EXPECT_NE(got.error().to_string().find(r.message), std::string::npos) << got.error().to_string();
    EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice)) << "a refusal changed the flags";
    EXPECT_EQ(platform::read_file(cache()).value(), cached);
  }

  ASSERT_TRUE(accept_signed_flags(svc, cache(), signed_doc(101, voice_off_, &release_.next), verify()));
  EXPECT_FALSE(svc.feature_enabled(KnownFeature::chat_voice));
}

TEST_F(Flags, CachedDocumentAtStartUp) {
  DaemonConfig config;
  std::ofstream(cache(), std::ios::binary) << signed_doc(7, voice_on_);
  auto svc = load_feature_flags(config, data_dir(), verify());
  EXPECT_TRUE(svc->feature_enabled(KnownFeature::chat_voice));
  ASSERT_TRUE(svc->accepted());
  EXPECT_EQ(svc->accepted()->issued_at, 7u);

  // fetch_flags off: accepted, but not applied.
  config.update = UpdateSection{};
  config.update->fetch_flags = false;
  svc = load_feature_flags(config, data_dir(), verify());
  EXPECT_FALSE(svc->feature_enabled(KnownFeature::chat_voice));
  EXPECT_TRUE(svc->accepted());
}

// No cache, or a link to none, is a normal start and says nothing; an unreadable one is named.
TEST_F(Flags, MissingCacheIsQuietUnreadableCacheIsWarned) {
  fs::create_symlink(data_dir() / "nowhere.json", cache());
  EXPECT_FALSE(load_feature_flags({}, data_dir(), verify())->accepted());
  EXPECT_FALSE(logged("cannot read cached flags.json")) << log_text();

  fs::remove(cache());
  fs::create_directories(cache());  // a folder cannot be read as the cache
  load_feature_flags({}, data_dir(), verify());
  EXPECT_TRUE(logged("feature flags: cannot read cached flags.json")) << log_text();
}

TEST_F(Flags, CacheSizeLimit) {
  // Pad a valid document with trailing blanks to exactly the limit, then one byte more.
  std::string doc = signed_doc(7, voice_on_);
  std::string exact = doc + std::string(kFlagsFileLimit - doc.size(), ' ');
  std::ofstream(cache(), std::ios::binary | std::ios::trunc) << exact;
  EXPECT_TRUE(load_feature_flags({}, data_dir(), verify())->accepted());
  std::ofstream(cache(), std::ios::binary | std::ios::trunc) << exact << ' ';
  EXPECT_FALSE(load_feature_flags({}, data_dir(), verify())->accepted());
  EXPECT_TRUE(logged("feature flags: cached flags.json is too large - ignoring it"));
}

TEST(FlagsUrl, BesideTheManifest) {
  EXPECT_EQ(flags_url(" https://h.example/releases/manifest.json "), "https://h.example/releases/flags.json");
  EXPECT_EQ(flags_url("https://h.example/"), "https://h.example/flags.json");
  EXPECT_EQ(flags_url("https://h.example/releases/"), "https://h.example/releases/flags.json");
  EXPECT_EQ(flags_url("  "), std::nullopt);
}

TEST_F(Flags, RefreshAgainstALoopbackServer) {
  std::mutex m;
  std::string body = signed_doc(100, voice_on_);
  std::string etag = "\"v1\"";
  int status = 200;
  LoopbackServer server([&](const update::testing::SeenRequest& req) {
    std::lock_guard l(m);
    if (req.path != "/rel/flags.json") return LoopbackServer::response(404, "Not Found", "");
    auto inm = req.headers.find("if-none-match");
    if (inm != req.headers.end() && inm->second == etag) return LoopbackServer::response(304, "Not Modified", "", "", false);
    return LoopbackServer::response(status, status == 200 ? "OK" : "Slow Down", body, "ETag: " + etag + "\r\n");
  });

  DaemonConfig config;
  config.update = UpdateSection{};
  config.update->manifest_url = server.url("/rel/manifest.json");
  config.update->flags_interval_secs = 30;
  SharedConfig shared(config);
  FeatureService svc({}, "install");
  FlagRefreshState state{cache()};
  FlagFetcher fetch = release_service_fetcher();

  EXPECT_EQ(flag_refresh_pass(state, svc, shared, fetch, verify()), std::chrono::seconds(60));
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice)) << log_text();
  EXPECT_EQ(state.etag, etag);

  // Unchanged: the ETag gives a 304 and nothing moves.
  flag_refresh_pass(state, svc, shared, fetch, verify());
  EXPECT_EQ(server.seen().back().headers["if-none-match"], etag);

  // A replay is refused and the old ETag kept.
  {
    std::lock_guard l(m);
    body = signed_doc(50, voice_off_);
    etag = "\"old\"";
  }
  flag_refresh_pass(state, svc, shared, fetch, verify());
  EXPECT_TRUE(logged("feature flags: flags.json refused - keeping the last good set")) << log_text();
  EXPECT_EQ(state.etag, "\"v1\"");
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice));

  // A server failure keeps the last good set.
  {
    std::lock_guard l(m);
    status = 429;
    etag = "\"other\"";
  }
  clear_log();
  flag_refresh_pass(state, svc, shared, fetch, verify());
  EXPECT_TRUE(logged("flags.json fetch failed - keeping the last good set")) << log_text();
  EXPECT_TRUE(logged("HTTP 429 Too Many Requests")) << log_text() << "the canonical reason, not the server's";
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice));

  // fetch_flags off drops the remote input; on again restores it before any fetch.
  config.update->fetch_flags = false;
  SharedConfig off(config);
  flag_refresh_pass(state, svc, off, fetch, verify());
  EXPECT_FALSE(svc.feature_enabled(KnownFeature::chat_voice));
  EXPECT_TRUE(logged("feature flags: fetch_flags is off - dropping remote flags"));
  auto requests = server.seen().size();
  config.update->fetch_flags = true;
  config.update->manifest_url = "";
  SharedConfig on(config);
  flag_refresh_pass(state, svc, on, fetch, verify());
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice));
  EXPECT_EQ(server.seen().size(), requests);
}

}  // namespace
}  // namespace wendro::config::test
