// A real daemon whose vault syncs with a fake bucket on loopback: the connection test (and a
// wrong secret), an edit uploaded at once with its digest in the manifest, a manual pull that
// tells the clients, a vault without a bucket refused, and no secret in the daemon's log; then
// remote and local deletions, legacy keys, unsafe keys and an unchanged push, each through a
// `sync_notes` request and the daemon's own log.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"notes sync test"})";
// Given to the fake bucket and to the "work" vault alike, and distinctive enough that finding it
// in a log can only mean the daemon wrote it there.
constexpr const char* kSecret = "live-vault-secret-7Hq2";

// Runs a daemon with three vaults: "work" can reach the bucket, "plain" has no S3 settings, and
// "bad" differs from "work" in its secret.
class NotesSyncLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    fs::create_directories(vault_);
    std::ofstream config(config_, std::ios::app);
    // The S3 lines follow directly after local_dir because in TOML a key belongs to the table
    // header above it; after the next [[vaults]] they would configure another vault.
    auto vault = [&](const char* id, const char* name, const fs::path& dir, const std::string& s3) {
      config << "\n[[vaults]]\nid = \"" << id << "\"\nname = \"" << name << "\"\nlocal_dir = \"" << dir.string() << "\"\n" << s3;
    };
    // Stops short of the secret, so "work" and "bad" share every other S3 setting and a refusal of
    // "bad" comes down to its secret.
    const std::string bucket = "enabled = true\nbucket = \"b\"\nendpoint = \"" + s3_.endpoint() + "\"\naccess_key = \"AKLIVE\"\n";
    vault("work", "Work", vault_, bucket + "secret_key = \"" + kSecret + "\"\n");
    vault("plain", "Plain", root_ / "plain", "");
    vault("bad", "Bad", root_ / "bad", bucket + "secret_key = \"not-the-secret\"\n");
    // Flushes the buffered text to disk; the daemon started next would otherwise read an
    // incomplete file.
    config.close();
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // Syncs the "work" vault and waits for the result, so a caller can look at files, bucket and log
  // straight afterwards. A successful result carries no error field, which text() shows as
  // "(absent)".
  json::Value sync(std::string_view direction) {
    auto result = ask(R"({"type":"sync_notes","vault_id":"work","direction":")" + std::string(direction) + R"("})",
                      "notes_sync_result");
    EXPECT_EQ(text(result, "error"), "(absent)") << direction;
    return result;
  }
  // Joins the daemon's stderr and its log file, so a search covers both outputs.
  std::string logs() { return slurp(stderr_of(0)) + slurp(data_dir() / "wendrod.log"); }
  // Moves on by one character after each hit, so overlapping matches count as well: "aa" occurs
  // twice in "aaa".
  static std::size_t count(const std::string& haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }

  // As a member it exists before SetUp runs, which needs its endpoint for the configuration.
  object_store::testing::FakeS3 s3_{"b", "AKLIVE", kSecret};
  fs::path vault_ = root_ / "vault";
  std::unique_ptr<WsClient> c_;
};

TEST_F(NotesSyncLive, TheVaultReachesItsBucketThroughTheDaemon) {
  // Has to come before anything is written, since the message is expected to count 0 objects.
  auto tested = ask(R"({"type":"test_notes_s3","vault_id":"work"})", "notes_s3_test_result");
  EXPECT_EQ(text(tested, "ok"), "true");
  EXPECT_EQ(text(tested, "message"), "Connected. Bucket has 0 object(s).");
  auto refused = ask(R"({"type":"test_notes_s3","vault_id":"bad"})", "notes_s3_test_result");
  EXPECT_EQ(text(refused, "ok"), "false");
  EXPECT_TRUE(text(refused, "message").starts_with("S3 list failed")) << text(refused, "message");

  auto saved = ask(R"({"type":"write_note","vault_id":"work","path":"Práce/plan.md","content":"plan"})", "note_saved");
  EXPECT_EQ(text(saved, "vault_id"), "work");
  // No sync was requested, so the save itself must start the upload. The reply may arrive before
  // the upload is done, hence the polling.
  ASSERT_TRUE(test_support::eventually([&] { return s3_.objects().count("Práce/plan.md") == 1; }, 5s, "the upload"));
  EXPECT_EQ(s3_.objects().at("Práce/plan.md"), "plan");
  const std::string hash = crypto::sha256_hex(crypto::as_bytes("plan"));
  // Polled separately because the object can be in the bucket before its digest is in the manifest
  // file.
  ASSERT_TRUE(test_support::eventually([&] { return slurp(vault_ / ".wendro-sync.json").find(hash) != std::string::npos; }, 5s,
                                       "the manifest entry"));

  // Put into the bucket behind the daemon's back. The pull has to count 1: the note uploaded above
  // is already the same on both sides.
  s3_.put_object("remote.md", "from elsewhere");
  // The reply and the event may come in either order.
  c_->send_text(R"({"type":"sync_notes","vault_id":"work","direction":"pull"})");
  std::optional<std::string> result, changed;
  // Reads messages one by one until both have been seen. Waiting for one type with ask() could use
  // up the other message if that came first. Unrelated messages are passed over, and a silence of
  // 10 seconds ends the test.
  while (!result || !changed) {
    auto next = c_->next_text(10s);
    ASSERT_TRUE(next) << "no sync result and event";
    if (next->find(R"("type":"notes_sync_result")") != std::string::npos) result = next;
    if (next->find(R"("type":"notes_changed")") != std::string::npos) changed = next;
  }
  auto pulled = json::parse(*result).value_or(json::Value{});
  EXPECT_EQ(text(pulled, "error"), "(absent)");
  EXPECT_EQ(text(pulled, "pulled"), "1");
  EXPECT_EQ(slurp(vault_ / "remote.md"), "from elsewhere");
  EXPECT_NE(changed->find(R"("vault_id":"work")"), std::string::npos) << *changed;

  // A vault that cannot sync still answers with notes_sync_result, the reason in its error field.
  // The text uses the vault's display name, "Plain", not its id.
  auto plain = ask(R"({"type":"sync_notes","vault_id":"plain","direction":"both"})", "notes_sync_result");
  EXPECT_EQ(text(plain, "error"), "S3 sync is not configured for vault Plain - enable it and set a bucket in settings");
  auto unknown = ask(R"({"type":"sync_notes","vault_id":"none","direction":"both"})", "notes_sync_result");
  EXPECT_EQ(text(unknown, "error"), "unknown vault: none");

  std::string logs = slurp(stderr_of(0)) + slurp(data_dir() / "wendrod.log");
  EXPECT_EQ(logs.find(kSecret), std::string::npos);
  EXPECT_EQ(logs.find("not-the-secret"), std::string::npos);
}

TEST_F(NotesSyncLive, PullsAndPushesKeepEveryNoteAndWriteNothingOutsideTheVault) {
  // Deletions: an unchanged note follows its object away; an edited one stays and goes back.
  s3_.put_object("gone.md", "g");
  s3_.put_object("edited.md", "e");
  // The pull records both notes as synced, which later lets the daemon tell an untouched note from
  // an edited one.
  EXPECT_EQ(text(sync("pull"), "pulled"), "2");
  s3_.remove_object("gone.md");
  s3_.remove_object("edited.md");
  // Both objects are gone from the bucket by now, but only this note differs from what was last
  // synced, so only gone.md may be deleted locally.
  std::ofstream(vault_ / "edited.md", std::ios::trunc) << "changed here";
  sync("pull");
  EXPECT_FALSE(fs::exists(vault_ / "gone.md"));
  EXPECT_EQ(slurp(vault_ / "edited.md"), "changed here");
  EXPECT_NE(logs().find("notes: applied remote deletion"), std::string::npos);
  // Just edited.md is left to upload. gone.md must not return to the bucket.
  EXPECT_EQ(text(sync("push"), "pushed"), "1");
  EXPECT_EQ(s3_.objects().at("edited.md"), "changed here");

  // Legacy keys: the encoded name moves to the real one, the over-encoded twin goes.
  s3_.put_object("Caf%C3%A9.md", "legacy");
  // %C3%A9 is the percent-encoded UTF-8 of "é". In the second key the percent signs are encoded
  // again as %25, so it takes two rounds of decoding to reach "Café.md". It is added after this
  // pull, when the real note already exists, and its "junk" must not replace "legacy".
  sync("pull");
  s3_.put_object("Caf%25C3%25A9.md", "junk");
  sync("pull");
  EXPECT_EQ(slurp(vault_ / "Café.md"), "legacy");
  // The counts cannot be negative, so a sum of 0 means both encoded keys are gone.
  EXPECT_EQ(s3_.objects().count("Caf%C3%A9.md") + s3_.objects().count("Caf%25C3%25A9.md"), 0u);
  EXPECT_EQ(s3_.objects().count("Café.md"), 1u);
  EXPECT_NE(logs().find("notes: migrated legacy encoded key to real name"), std::string::npos);
  EXPECT_NE(logs().find("notes: self-healed over-encoded duplicate"), std::string::npos);

  // Unsafe keys: nothing lands outside, each refused with its warning.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  // A key below "out" looks as if it lay inside the vault, yet a write would follow the link and
  // land in the outside folder.
  fs::create_directory_symlink(outside, vault_ / "out");
  s3_.put_object("../x.md", "escape");
  // %00 decodes to a NUL byte, at which a C string ends. A path cut there would create a file
  // named "a", which is what the check on the vault folder looks for.
  s3_.put_object("a%00b.md", "nul");
  s3_.put_object("out/x.md", "through a folder link");
  sync("pull");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root_ / "x.md"));
  EXPECT_FALSE(fs::exists(vault_ / "a"));
  const std::string log_text = logs();
  // The "../" key and the NUL key are expected under this warning, the key behind the folder link
  // under the next one.
  EXPECT_GE(count(log_text, "notes: skipping S3 key with an undecodable or unsafe segment"), 2u) << log_text;
  EXPECT_GE(count(log_text, "notes: skipping S3 key that escapes the vault"), 1u) << log_text;

  // A push with nothing changed asks the bucket nothing about any note.
  sync("push");
  // The push before this line settles whatever the earlier steps left over. The count then marks
  // where the second push begins in the request list.
  const auto before = s3_.request_count();
  EXPECT_EQ(text(sync("push"), "pushed"), "0");
  const auto requests = s3_.requests();
  // Listing the bucket is still allowed. A HEAD or PUT would mean the daemon had asked about, or
  // uploaded, a single note that had not changed.
  for (auto i = before; i < requests.size(); ++i)
    EXPECT_TRUE(requests[i].method != "HEAD" && requests[i].method != "PUT") << requests[i].method << " " << requests[i].path;
}

}  // namespace
}  // namespace wendro::daemon::process_test
