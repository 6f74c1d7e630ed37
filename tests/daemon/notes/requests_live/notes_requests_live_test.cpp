// A real daemon with one vault in its configuration, driven over the WebSocket: a note written,
// read back with its digest, a stale write refused as a conflict, a folder coloured and listed
// with its colour, the vault searched, a path that climbs out refused, an unknown vault named,
// and a node named while the daemon runs alone.

#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// The token is spliced in between two raw strings without JSON escaping, so it must hold no quote
// or backslash.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"notes test"})";

class NotesLive : public DaemonProcess {
 protected:
  // The order matters: the base prepares the configuration, the vault is appended to it, and only
  // then does the daemon start and read it. The unnamed stream is flushed and closed at the end of
  // its statement. A failed ASSERT in here also keeps the test body from running.
  void SetUp() override {
    DaemonProcess::SetUp();
    fs::create_directories(vault_);
    std::ofstream(config_, std::ios::app) << "\n[[vaults]]\nid = \"work\"\nname = \"Work\"\nlocal_dir = \"" << vault_.string()
                                          << "\"\n";
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  // Sends a request and gives the parsed reply of `type` (one of the notes replies).
  json::Value ask(const std::string& request, std::string_view type) {
    // The reply is picked by its type alone, so requests go out one at a time, each with its
    // answer awaited before the next.
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    // Without a reply an empty object is parsed instead; the test goes on and later lookups show
    // "(absent)".
    auto doc = json::parse(text.value_or("{}"));
    EXPECT_TRUE(doc);
    return doc ? *doc : json::Value{};
  }
  // Makes a field comparable as a string: a string comes back bare, anything else as compact JSON,
  // so a JSON null gives "null" while a missing field gives "(absent)".
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }

  fs::path vault_ = root_ / "vault";
  std::unique_ptr<WsClient> c_;
};

TEST_F(NotesLive, NotesAreWrittenReadColouredListedAndSearchedThroughTheDaemon) {
  // Names no vault; with a single one configured the daemon is expected to choose it and to say so
  // in vault_id.
  auto saved = ask(R"({"type":"write_note","path":"Ideas/tea.md","content":"Green tea\nčaj\n"})", "note_saved");
  EXPECT_EQ(text(saved, "vault_id"), "work");
  EXPECT_EQ(text(saved, "node_id"), "null");
  const std::string sha = text(saved, "sha256");
  // A SHA-256 digest has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(sha.size(), 64u);

  // The leading slash and the "." segment must lead to the same note as "Ideas/tea.md".
  auto read = ask(R"({"type":"read_note","path":"/Ideas/./tea.md","vault_id":"work"})", "note_content");
  EXPECT_EQ(text(read, "content"), "Green tea\nčaj\n");
  EXPECT_EQ(text(read, "sha256"), sha);

  // "0000" cannot equal a 64-digit digest, so the write counts as based on an old version. The
  // digest returned is still that of the first write, so "x" was not stored.
  auto conflict = ask(R"({"type":"write_note","path":"Ideas/tea.md","content":"x","base_sha256":"0000"})",
                      "note_write_conflict");
  EXPECT_EQ(text(conflict, "current_sha256"), sha);

  auto coloured = ask(R"({"type":"set_folder_color","path":"Ideas","color":"teal","request_id":"c1"})", "note_action_result");
  EXPECT_EQ(text(coloured, "request_id"), "c1");
  std::ifstream folders(vault_ / ".wendro-folders.json");
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(folders)), {}).find("teal"), std::string::npos);

  auto list = ask(R"({"type":"list_notes"})", "note_list");
  EXPECT_EQ(text(list, "folder_colors"), R"({"Ideas":"teal"})");
  const std::string entries = text(list, "entries");
  EXPECT_NE(entries.find(R"("path":"Ideas/tea.md")"), std::string::npos) << entries;
  // The test never wrote this note, so it has to come from the daemon. The colour file, also in
  // the vault folder, must stay out of the list.
  EXPECT_NE(entries.find(R"("path":"AGENTS.md")"), std::string::npos) << entries;
  EXPECT_EQ(entries.find(".wendro-folders"), std::string::npos) << entries;

  auto found = ask(R"({"type":"search_notes","query":"CAJ","request_id":"s1"})", "note_search_results");
  const std::string hits = text(found, "hits");
  // "CAJ" has to find "čaj", so the search ignores both case and diacritics. Lines count from 1:
  // the word follows the first newline, hence 2.
  EXPECT_NE(hits.find(R"("path":"Ideas/tea.md","line":2)"), std::string::npos) << hits;
}

// Each request must come back as a note_error with exactly this message, whichever kind of request
// it was.
TEST_F(NotesLive, RefusalsAnswerANoteErrorNamingTheRequest) {
  struct Case {
    std::string request;
    std::string message;
  } cases[] = {
      {R"({"type":"read_note","path":"../outside.md"})", "path escapes vault root"},
      {R"({"type":"delete_note","path":"","request_id":"d1"})", "cannot delete the vault root"},
      {R"({"type":"list_notes","vault_id":"home"})", "unknown vault: home"},
      {R"({"type":"list_notes","node_id":"6f1c1d2e-0000-4000-8000-000000000001"})",
       "cannot route Notes to an explicit node while this daemon is not clustered"},
  };
  for (const auto& c : cases) {
    auto error = ask(c.request, "note_error");
    EXPECT_EQ(text(error, "message"), c.message) << c.request;
  }
  // Chunked reads answer with an error type of their own, and the request id lets a client match
  // it to the read that failed.
  auto chunk = ask(R"({"type":"read_note_chunk","request_id":"k1","path":"none.md","offset":0,"len":10})", "fs_chunk_error");
  EXPECT_EQ(text(chunk, "request_id"), "k1");
}

}  // namespace
}  // namespace wendro::daemon::process_test
