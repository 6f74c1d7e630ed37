// A real daemon whose vault syncs with a fake bucket on loopback: the connection test (and a
// wrong secret), an edit uploaded at once with its digest in the manifest, a manual pull that
// tells the clients, a vault without a bucket refused, and no secret in the daemon's log.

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
constexpr const char* kSecret = "live-vault-secret-7Hq2";

class NotesSyncLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    fs::create_directories(vault_);
    std::ofstream config(config_, std::ios::app);
    auto vault = [&](const char* id, const char* name, const fs::path& dir, const std::string& s3) {
      config << "\n[[vaults]]\nid = \"" << id << "\"\nname = \"" << name << "\"\nlocal_dir = \"" << dir.string() << "\"\n" << s3;
    };
    const std::string bucket = "enabled = true\nbucket = \"b\"\nendpoint = \"" + s3_.endpoint() + "\"\naccess_key = \"AKLIVE\"\n";
    vault("work", "Work", vault_, bucket + "secret_key = \"" + kSecret + "\"\n");
    vault("plain", "Plain", root_ / "plain", "");
    vault("bad", "Bad", root_ / "bad", bucket + "secret_key = \"not-the-secret\"\n");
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
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }

  object_store::testing::FakeS3 s3_{"b", "AKLIVE", kSecret};
  fs::path vault_ = root_ / "vault";
  std::unique_ptr<WsClient> c_;
};

TEST_F(NotesSyncLive, TheVaultReachesItsBucketThroughTheDaemon) {
  auto tested = ask(R"({"type":"test_notes_s3","vault_id":"work"})", "notes_s3_test_result");
  EXPECT_EQ(text(tested, "ok"), "true");
  EXPECT_EQ(text(tested, "message"), "Connected. Bucket has 0 object(s).");
  auto refused = ask(R"({"type":"test_notes_s3","vault_id":"bad"})", "notes_s3_test_result");
  EXPECT_EQ(text(refused, "ok"), "false");
  EXPECT_TRUE(text(refused, "message").starts_with("S3 list failed")) << text(refused, "message");

  auto saved = ask(R"({"type":"write_note","vault_id":"work","path":"Práce/plan.md","content":"plan"})", "note_saved");
  EXPECT_EQ(text(saved, "vault_id"), "work");
  ASSERT_TRUE(test_support::eventually([&] { return s3_.objects().count("Práce/plan.md") == 1; }, 5s, "the upload"));
  EXPECT_EQ(s3_.objects().at("Práce/plan.md"), "plan");
  const std::string hash = crypto::sha256_hex(crypto::as_bytes("plan"));
  ASSERT_TRUE(test_support::eventually([&] { return slurp(vault_ / ".wendro-sync.json").find(hash) != std::string::npos; }, 5s,
                                       "the manifest entry"));

  s3_.put_object("remote.md", "from elsewhere");
  // The reply and the event may come in either order.
  c_->send_text(R"({"type":"sync_notes","vault_id":"work","direction":"pull"})");
  std::optional<std::string> result, changed;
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

  auto plain = ask(R"({"type":"sync_notes","vault_id":"plain","direction":"both"})", "notes_sync_result");
  EXPECT_EQ(text(plain, "error"), "S3 sync is not configured for vault Plain - enable it and set a bucket in settings");
  auto unknown = ask(R"({"type":"sync_notes","vault_id":"none","direction":"both"})", "notes_sync_result");
  EXPECT_EQ(text(unknown, "error"), "unknown vault: none");

  std::string logs = slurp(stderr_of(0)) + slurp(data_dir() / "wendrod.log");
  EXPECT_EQ(logs.find(kSecret), std::string::npos);
  EXPECT_EQ(logs.find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::process_test
