#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "util/text/quote_for_error.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_flags.hpp"

namespace wendro::update {
namespace {
using testing::ReleaseFixture;
using testing::TestKey;

TEST(ReleaseVersion, Forms) {
  for (std::string_view ok : {"0.0.0", "1.2.3", "999999999.0.1"}) EXPECT_TRUE(parse_release_version(ok)) << ok;
  for (std::string_view bad : {"1.02.3", "1.2", "1.2.3.4", "1.2.3-beta", "1234567890.0.0", "v1.2.3", "", "1..2", " 1.2.3"})
    EXPECT_EQ(parse_release_version(bad).error().to_string(),
              "invalid release version " + text::quote_for_error(bad) + " (expected X.Y.Z without leading zeros)");
  EXPECT_EQ(*compare_release_versions("1.9.9", "1.10.0"), std::strong_ordering::less);
  EXPECT_TRUE(refuse_older_release("CLI", "1.10.0", "1.10.0"));
  EXPECT_EQ(refuse_older_release("CLI", "1.9.9", "1.10.0").error().to_string(),
            "refusing to install CLI v1.9.9: older than the running v1.10.0");
  EXPECT_EQ(refuse_older_release("CLI", "x", "1.0.0").error().chain().front(), "CLI version");
  EXPECT_EQ(refuse_older_release("CLI", "1.0.0", "y").error().chain().front(), "running version");
}

TEST(QuoteForError, EscapesAndCuts) {
  EXPECT_EQ(text::quote_for_error("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  std::string shown = text::quote_for_error(std::string(100, 'x'));
  EXPECT_EQ(shown, "\"" + std::string(76, 'x') + "...");
  EXPECT_EQ(text::quote_for_error(std::string(78, 'x')).size(), 80u);
}

TEST(PinnedKeys, ShippedDocumentIsValidWithOrWithoutByteOrderMark) {
  auto keys = pinned_release_keys();
  ASSERT_TRUE(keys) << keys.error().to_string();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].role, KeyRole::current);
  EXPECT_EQ((*keys)[1].role, KeyRole::next);
}

// The start-up report lists the keys as one text; the published test key is labelled "test".
TEST(PinnedKeys, TrustedKeysAsOneTextWithTheirRoles) {
  auto pinned = pinned_release_keys();
  auto trusted = trusted_release_keys();
  ASSERT_TRUE(pinned && trusted);
  std::string want = (*pinned)[0].key_id + " (current), " + (*pinned)[1].key_id + " (next)";
  if (trusts_test_release_key()) want += ", " + std::string(kTestReleaseKeyId) + " (test)";
  EXPECT_EQ(release_keys_text(*trusted), want);
  if (trusts_test_release_key()) {
    EXPECT_EQ(trusted->back().role, KeyRole::test);
  }
  EXPECT_EQ(release_keys_text({}), "");
}

TEST(PinnedKeys, DocumentRules) {
  TestKey a = TestKey::from_fill(1), b = TestKey::from_fill(2), c = TestKey::from_fill(3);
  std::string upper_id = a.entry("current");
  upper_id.replace(upper_id.find(a.id), 16, "ABCDEF0123456789");
  std::string off_by_one = a.id;
  off_by_one[15] = off_by_one[15] == '0' ? '1' : '0';
  std::string wrong_id = a.entry("current");
  wrong_id.replace(wrong_id.find(a.id), 16, off_by_one);
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"{\"Keys\":[]}", "must be exactly {\"keys\": [...]}"},
      {"{\"keys\":[],\"x\":1}", "must be exactly {\"keys\": [...]}"},
      {"{\"keys\":{}}", "must be exactly {\"keys\": [...]}"},
      {"{\"keys\":[", "not valid JSON: EOF while parsing a list at line 1 column 9"},
      {"{\"keys\":[]}", "must pin exactly one current key, found 0"},
      {"{\"keys\":[1]}", "keys[0] must be an object"},
      {"{\"keys\":[{\"key_id\":\"x\",\"extra\":1}]}", "keys[0] has an unexpected field \"extra\""},
      {"{\"keys\":[{\"key_id\":1}]}", "keys[0].key_id must be a string"},
      {"{\"keys\":[{\"key_id\":\"a\",\"role\":\"current\"}]}", "keys[0].public_key must be a string"},
      {"{\"keys\":[{\"key_id\":\"a\",\"role\":\"old\",\"public_key\":\"b\"}]}",
       "keys[0].role must be \"current\" or \"next\", got \"old\""},
      {"{\"keys\":[" + upper_id + "]}", "keys[0].key_id must be 16 lowercase hex characters, got \"ABCDEF0123456789\""},
      {"{\"keys\":[{\"key_id\":\"" + a.id + "\",\"role\":\"next\",\"public_key\":\"AB\"}]}",
       "keys[0].public_key must be 64 lowercase hex characters"},
      {"{\"keys\":[" + wrong_id + "]}",
       "keys[0]: key_id " + off_by_one + " does not match its public key (that key's id is " + a.id + ")"},
      {"{\"keys\":[" + TestKey::published().entry("current") + "]}",
       "keys[0] pins the published test key; production keys must never include it"},
      {"{\"keys\":[" + a.entry("current") + "," + a.entry("next") + "]}", "keys[1]: key " + a.id + " is pinned twice"},
      {"{\"keys\":[" + a.entry("current") + "," + b.entry("current") + "]}", "must pin exactly one current key, found 2"},
      {"{\"keys\":[" + a.entry("current") + "," + b.entry("next") + "," + c.entry("next") + "]}",
       "may pin at most one next key, found 2"},
  };
  for (const auto& k : cases) {
    auto r = load_pinned_release_keys(k.doc);
    ASSERT_FALSE(r) << k.doc;
    EXPECT_EQ(r.error().to_string(), k.error) << k.doc;
  }
  std::string good = "{\"keys\":[" + b.entry("next") + "," + a.entry("current") + "]}";
  EXPECT_EQ(*load_pinned_release_keys("\xEF\xBB\xBF" + good), *load_pinned_release_keys(good));
}

class Artifacts : public ::testing::Test, protected ReleaseFixture {};

TEST_F(Artifacts, SigningTextLayout) {
  EXPECT_EQ(*artifact_signing_text(artifact()),
            "wendro-release-artifact-v1\nkind=cli\nplatform=linux-x64\nversion=1.4.2\nfilename=wendro\nsha256=" +
                artifact().sha256 + "\nsize=14\nbuild_date=2026-01-02T03:04:05Z\n");
  EXPECT_EQ(kArtifactHeader.size(), 26u);
}

TEST_F(Artifacts, FieldValidation) {
  struct Case {
    std::function<void(RemoteArtifact&)> change;
    std::string error;
  } cases[] = {
      {[](auto& a) { a.platform = "Linux"; }, "cli: invalid platform \"Linux\""},
      {[](auto& a) { a.platform = "-x"; }, "cli: invalid platform \"-x\""},
      {[](auto& a) { a.version = "1.4"; }, "cli/linux-x64: invalid version \"1.4\" (expected X.Y.Z without leading zeros)"},
      {[](auto& a) { a.filename = ".hidden"; }, "cli/linux-x64: invalid filename \".hidden\""},
      {[](auto& a) { a.filename = "a/b"; }, "cli/linux-x64: invalid filename \"a/b\""},
      {[](auto& a) { a.sha256 = "AB"; }, "cli/linux-x64: sha256 must be 64 lowercase hex characters, got \"AB\""},
      {[](auto& a) { a.size = 0; }, "cli/linux-x64: size must be from 1 to 536870912, got 0"},
      {[](auto& a) { a.size = 536870913; }, "cli/linux-x64: size must be from 1 to 536870912, got 536870913"},
      {[](auto& a) { a.build_date = "2026-01-02 03:04:05Z"; },
       "cli/linux-x64: build_date must be empty or YYYY-MM-DDTHH:MM:SSZ, got \"2026-01-02 03:04:05Z\""},
  };
  for (const auto& c : cases) {
    RemoteArtifact a = artifact();
    c.change(a);
    EXPECT_EQ(artifact_signing_text(a).error().to_string(), c.error);
  }
  RemoteArtifact no_date = artifact();
  no_date.build_date.clear();
  EXPECT_TRUE(artifact_signing_text(no_date));
}

TEST_F(Artifacts, SignatureRules) {
  EXPECT_EQ(verify_artifact(signed_by(artifact(), next), keys)->key_id, next.id);  // the next key is trusted too

  RemoteArtifact unpinned_then_valid = signed_by(signed_by(artifact(), TestKey::from_fill(9)), current);
  EXPECT_EQ(verify_artifact(unpinned_then_valid, keys)->key_id, current.id);

  RemoteArtifact valid_then_corrupt = signed_by(artifact(), current);
  valid_then_corrupt.signatures.push_back({current.id, std::string(128, '0')});
  EXPECT_TRUE(verify_artifact(valid_then_corrupt, keys));

  RemoteArtifact malformed = artifact();
  malformed.signatures.push_back({"ABC", std::string(128, '0')});
  malformed.signatures.push_back({current.id, "short"});
  EXPECT_EQ(verify_artifact(malformed, keys).error().to_string(),
            "cli/linux-x64 v1.4.2: no valid signature from a trusted key (signatures from: <malformed>, " + current.id +
                "; trusted: " + current.id + ", " + next.id + ")");
  EXPECT_EQ(verify_artifact(artifact(), keys).error().to_string(),
            "cli/linux-x64 v1.4.2: no signatures: this is not a signed Wendro release document");
}

TEST_F(Artifacts, OnlyTheUrlMayChangeAfterSigning) {
  RemoteArtifact a = signed_by(artifact(), current);
  a.url = "https://elsewhere.example/x";
  EXPECT_TRUE(verify_artifact(a, keys));
  std::function<void(RemoteArtifact&)> changes[] = {
      [](auto& x) { x.kind = ArtifactKind::daemon; },   [](auto& x) { x.platform = "linux-arm64"; },
      [](auto& x) { x.version = "1.4.3"; },             [](auto& x) { x.filename = "wendrod"; },
      [](auto& x) { x.sha256 = std::string(64, 'a'); }, [](auto& x) { x.size += 1; },
      [](auto& x) { x.build_date = ""; },
  };
  for (auto& change : changes) {
    RemoteArtifact changed = a;
    change(changed);
    EXPECT_FALSE(verify_artifact(changed, keys));
  }
}

TEST_F(Artifacts, ManifestRules) {
  RemoteUpdateManifest m;
  m.version = "9.9.9";
  EXPECT_EQ(verify_manifest(m, keys).error().to_string(), "the manifest lists no artifacts");
  RemoteArtifact later = artifact(ArtifactKind::daemon, "1.3.0");
  later.build_date = "2026-05-01T00:00:00Z";
  m.artifacts = {signed_by(artifact(ArtifactKind::cli, "1.2.3"), current), signed_by(later, next)};
  auto v = verify_manifest(m, keys);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->version, "1.3.0");
  EXPECT_EQ(v->build_date, "2026-05-01T00:00:00Z");
  EXPECT_EQ(find_artifact(*v, ArtifactKind::daemon, "linux-x64")->artifact.version, "1.3.0");
  EXPECT_EQ(find_artifact(*v, ArtifactKind::cli, "linux-arm64"), nullptr);

  m.artifacts.push_back(artifact(ArtifactKind::cli, "1.2.4"));  // unsigned, but refused as a duplicate first
  EXPECT_EQ(verify_manifest(m, keys).error().to_string(), "duplicate artifact for cli/linux-x64");
}

TEST_F(Artifacts, BuildDefaultTrustsTheTestKeyOnlyInTestBuilds) {
  RemoteUpdateManifest m;
  m.version = "1.0.0";
  m.artifacts = {signed_by(artifact(), TestKey::published())};
  // The pinned keys alone, as every shipped build has them, refuse a test-key signature.
  auto pinned = pinned_release_keys();
  ASSERT_TRUE(pinned);
  EXPECT_FALSE(verify_manifest(m, *pinned));
  EXPECT_EQ(verify_manifest(m).has_value(), trusts_test_release_key());
#ifdef WENDRO_TRUST_TEST_RELEASE_KEY
  EXPECT_TRUE(trusts_test_release_key());
#endif
}

TEST_F(Artifacts, ManifestJsonRoundTrip) {
  RemoteUpdateManifest m;
  m.version = "1.2.3";
  m.artifacts = {signed_by(artifact(), current)};
  auto read = read_manifest_json(write_manifest_json(m));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->artifacts, m.artifacts);
  auto missing = read_manifest_json("{\"artifacts\":[]}");
  EXPECT_EQ(missing.error().to_string(), "missing field `version` in the manifest at line 1 column 16");
  EXPECT_EQ(read_manifest_json("{\"version\":\"1\",\"artifacts\":[{\"kind\":\"tool\"}]}").error().to_string(),
            "unknown artifact kind \"tool\", expected one of `daemon`, `cli`, `app_installer`, `android_apk`");
}

TEST(RemoteFlags, SignedTextAndChecks) {
  ReleaseFixture f;
  SignedRemoteFlags doc;
  doc.issued_at = 42;
  doc.flags["b.flag"] = {RemoteFlagState::Kind::rollout, 25};
  doc.flags["a-flag"] = {RemoteFlagState::Kind::on, 0};
  doc.flags["c_flag"] = {RemoteFlagState::Kind::beta, 0};
  doc.flags["d"] = {RemoteFlagState::Kind::off, 0};
  EXPECT_EQ(*flags_signing_text(doc.issued_at, doc.flags),
            "wendro-flags-v1\nissued_at=42\nflag=a-flag state=on\nflag=b.flag state=rollout percent=25\n"
            "flag=c_flag state=beta\nflag=d state=off\n");
  doc.signatures = {sign_release_text(f.current.seed, f.current.id, *flags_signing_text(doc.issued_at, doc.flags))};
  auto v = verify_remote_flags(doc, f.keys);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->key_id, f.current.id);
  doc.issued_at = 43;
  EXPECT_EQ(verify_remote_flags(doc, f.keys).error().chain().front(), "flags.json issued at 43");

  EXPECT_EQ(flags_signing_text(1, {{std::string(65, 'a'), {}}}).error().to_string(),
            "invalid flag id " + text::quote_for_error(std::string(65, 'a')));
  EXPECT_EQ(flags_signing_text(1, {{"Upper", {}}}).error().to_string(), "invalid flag id \"Upper\"");
  EXPECT_EQ(flags_signing_text(1, {{"x", {RemoteFlagState::Kind::rollout, 101}}}).error().to_string(),
            "flag x: rollout percent must be from 0 to 100, got 101");
}

}  // namespace
}  // namespace wendro::update

#include "util/update/release/service.hpp"

namespace wendro::update {
namespace {
TEST(ReleaseServiceAddress, DevelopmentBuildsHaveNone) { EXPECT_EQ(default_release_service_url(), std::nullopt); }
}  // namespace
}  // namespace wendro::update
