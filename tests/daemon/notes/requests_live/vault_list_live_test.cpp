// The vault list through a real daemon: listed, created (trimmed name, a free id, every client
// told), its settings written with a secret that is shown only as set and never logged, read
// back, refusals, and deleted, every change saved to config.toml.

#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"vault list test"})";

// Starts a daemon with one configured vault, "work", and an authenticated client. The tests change
// the vault list over that connection and compare the replies with config_ on disk.
class VaultListLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    // Appended before the start, because the daemon has to find the vault in its configuration
    // when it comes up. The unnamed stream closes at the end of the statement, so the text is on
    // disk by then.
    std::ofstream(config_, std::ios::app) << "\n[[vaults]]\nid = \"work\"\nname = \"Work\"\nlocal_dir = \"" << (root_ / "work").string()
                                          << "\"\n";
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  // Sends one request and waits up to 30 seconds for a reply of the given type. Without one the
  // failure is recorded and an empty object returned, so the test continues and text() gives
  // "(absent)".
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // Objects and arrays come back as compact JSON, which is why the tests can search for fragments
  // such as "id":"work","name":"Work". Such a fragment also fixes the order of the fields.
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  std::unique_ptr<WsClient> c_;
};

TEST_F(VaultListLive, VaultsAreListedCreatedSetAndDeleted) {
  auto listed = ask(R"({"type":"list_vaults"})", "vault_list");
  EXPECT_NE(text(listed, "vaults").find(R"("id":"work","name":"Work")"), std::string::npos) << text(listed, "vaults");

  // The reply, and the event every client gets, in either order.
  c_->send_text(R"({"type":"create_vault","name":"  Team Notes ","request_id":"r1"})");
  std::optional<std::string> created_text;
  bool told = false;
  // This client is one of those told, so it receives both messages. Each is remembered as it
  // passes; asking for one type could discard the other.
  while (!created_text || !told) {
    auto next = c_->next_text(10s);
    ASSERT_TRUE(next) << "no vault_created and vaults_changed";
    if (next->find(R"("type":"vault_created")") != std::string::npos) created_text = next;
    if (next->find(R"("type":"vaults_changed")") != std::string::npos) told = true;
  }
  auto created = json::parse(*created_text).value_or(json::Value{});
  EXPECT_EQ(text(created, "request_id"), "r1");
  // The spaces around the name are gone, and the id is the name in lower case with a hyphen for
  // the inner space.
  EXPECT_NE(text(created, "vault").find(R"("id":"team-notes","name":"Team Notes")"), std::string::npos) << text(created, "vault");
  // Differs from the first name only in case, so it leads to the same id, "team-notes". That one
  // is taken, and the new vault gets "-2" appended.
  auto again = ask(R"({"type":"create_vault","name":"Team notes","request_id":"r2"})", "vault_created");
  EXPECT_NE(text(again, "vault").find(R"("id":"team-notes-2")"), std::string::npos) << text(again, "vault");
  // Nothing is left of this name after trimming, so it is refused like an empty one.
  auto blank = ask(R"({"type":"create_vault","name":"   ","request_id":"r3"})", "note_error");
  EXPECT_EQ(text(blank, "message"), "a vault needs a name");
  EXPECT_EQ(text(blank, "request_id"), "r3");

  // The adjoining raw strings join into one line of JSON. The interval of 30 is deliberately below
  // what the daemon accepts: the reply shows 60.
  auto set = ask(R"({"type":"set_notes_settings","vault_id":"team-notes","name":"Team","enabled":true,"local_dir":"","user":"",)"
                 R"("bucket":"b","prefix":"","endpoint":"http://127.0.0.1:9","region":"","access_key":"AKX",)"
                 R"("secret_key":"sealed-secret-Q9","sync_interval_secs":30,"nodes":[]})",
                 "notes_settings");
  const std::string settings = text(set, "settings");
  // The keys appear only as flags that they are set. The next check makes sure the secret itself
  // is nowhere in the reply.
  EXPECT_NE(settings.find(R"("access_key_set":true,"secret_key_set":true,"sync_interval_secs":60)"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("sealed-secret-Q9"), std::string::npos);
  auto read = ask(R"({"type":"get_notes_settings","vault_id":"team-notes"})", "notes_settings");
  // The settings changed the name from "Team Notes" to "Team" while the id stayed "team-notes", so
  // requests keep finding the vault after a rename.
  EXPECT_NE(text(read, "settings").find(R"("name":"Team")"), std::string::npos) << text(read, "settings");
  auto unknown = ask(R"({"type":"get_notes_settings","vault_id":""})", "notes_settings_error");
  EXPECT_EQ(text(unknown, "message"), "no notes vault is configured on this node");
  auto missing = ask(R"({"type":"set_notes_settings","vault_id":"none","name":"x","enabled":false,"local_dir":"","user":"",)"
                     R"("bucket":"","prefix":"","endpoint":"","region":"","sync_interval_secs":0,"nodes":[]})",
                     "notes_settings_error");
  EXPECT_EQ(text(missing, "message"), "unknown vault: none");

  // The daemon serves vault files with its own rights: a folder its account could not reach
  // itself is refused.
  auto root_dir = ask(R"({"type":"set_notes_settings","vault_id":"team-notes","name":"Team","enabled":false,"local_dir":"/",)"
                      R"("user":"","bucket":"","prefix":"","endpoint":"","region":"","sync_interval_secs":0,"nodes":[]})",
                      "notes_settings_error");
  // Only the start is compared, since what follows depends on the account the test runs under.
  EXPECT_TRUE(text(root_dir, "message").starts_with("the notes folder / must lie in the home folder of ")) << text(root_dir, "message");

  // Read after the refused request, which carried an empty bucket. Finding bucket "b" still there
  // shows that a refusal saves nothing.
  const std::string saved = slurp(config_);
  // Confirms that the second vault was saved, which gives the check for its absence after the
  // deletion its meaning.
  EXPECT_NE(saved.find("team-notes-2"), std::string::npos);
  EXPECT_NE(saved.find("bucket = \"b\""), std::string::npos) << saved;

  auto deleted = ask(R"({"type":"delete_vault","vault_id":"team-notes-2","request_id":"d1"})", "vault_list");
  EXPECT_EQ(text(deleted, "vaults").find("team-notes-2"), std::string::npos);
  // Read straight after the reply without polling, so the daemon must save the file before it
  // answers.
  EXPECT_EQ(slurp(config_).find("team-notes-2"), std::string::npos);
  // Deleting twice is an error, not a silent success, and it comes as a note_error where the first
  // deletion answered with the new list.
  auto gone = ask(R"({"type":"delete_vault","vault_id":"team-notes-2","request_id":"d2"})", "note_error");
  EXPECT_EQ(text(gone, "message"), "unknown vault: team-notes-2");

  // Collected last, so the search covers what the daemon logged for the requests above, including
  // the one that carried the secret.
  std::string logs = slurp(stderr_of(0)) + slurp(data_dir() / "wendrod.log");
  EXPECT_EQ(logs.find("sealed-secret-Q9"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::process_test
