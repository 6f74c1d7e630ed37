// A real daemon on a loopback port with one stored project, driven over the WebSocket: list,
// write with and without a base digest, read back with the digest, read a 10 MiB file in windows
// until `eof`, a path that climbs out refused, a node chunk read for any node id labelled
// "standalone", an archive prepared and read back, and a folder search.

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/files/file_window.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Runs the daemon as its own process and talks JSON to it over a WebSocket, so parsing, dispatch
// and framing are tested together with the file requests. SetUp stores the project, starts the
// daemon, waits until it listens and signs in with kAuth; the tests rely on that order. A test
// sends with ask, which reads through next_message and passes over messages of other types until a
// wanted reply comes. Long replies arrive in pieces that are gathered in streams_, and field then
// picks single values out of the JSON.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"project files test"})";

// Gives strings without quotes, booleans as words and anything else as compact JSON, so numbers
// compare as text. Invalid JSON and a missing key both give an empty string, which then fails the
// caller's comparison.
std::string field(const std::string& reply, std::string_view key) {
  auto doc = json::parse(reply);
  if (!doc) return {};
  const json::Value* v = doc->find(key);
  if (!v) return {};
  if (v->is_string()) return v->as_string();
  if (v->is_bool()) return v->as_bool() ? "true" : "false";
  return json::to_compact(*v);
}

class ProjectFilesLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    fs::create_directories(project_);
    fs::create_directories(data_dir());
    {
      // The inner block closes this handle before the daemon is started on the same data folder.
      auto store = db::open_database(data_dir() / "data.sqlite3");
      ASSERT_TRUE(store);
      ASSERT_TRUE(db::save_project(**store, {.id = project_id_, .name = "files", .working_dir = project_.string()}));
    }
    start(0);
    // Connecting before the log line appears could fail simply because the port is not open yet.
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    // Waits for the answer, so that no test sends a request before sign-in has finished.
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  // The next whole message: a text frame, or a long one joined from its chunk frames.
  std::optional<std::string> next_message(std::chrono::milliseconds limit) {
    // The limit covers the whole message and not each frame: every round passes on only the time
    // that is left.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto event = c_->next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!event) return std::nullopt;
      if (event->kind == testing::WsEvent::Kind::text) return event->data;
      if (event->kind != testing::WsEvent::Kind::binary) continue;
      auto frame = decode_binary_frame(event->data);
      // A frame that does not decode, or is of another binary kind, gives a null pointer and is
      // skipped without ending the wait.
      const auto* chunk = frame ? std::get_if<BinaryFrame::Chunk>(&frame->v) : nullptr;
      if (!chunk) continue;
      // Pieces are kept by stream id, so two messages whose chunks interleave do not mix. As
      // streams_ is a member, a message half received at a timeout is continued by the next call.
      auto& joined = streams_[chunk->stream_id];
      joined += chunk->piece;
      if (!chunk->last) continue;
      // Moved out before the erase, which destroys the map's string.
      std::string whole = std::move(joined);
      streams_.erase(chunk->stream_id);
      return whole;
    }
    return std::nullopt;
  }
  // Sends a request and waits for the reply of one of `types`.
  std::string ask(const std::string& request, std::initializer_list<std::string_view> types) {
    // Messages of other types that arrive while waiting are dropped, so a later call cannot find
    // them.
    c_->send_text(request);
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      // Ten seconds without a complete message end the wait early; a steady flow of other messages
      // is cut off after about 30.
      auto text = next_message(10s);
      if (!text) break;
      const std::string type = field(*text, "type");
      for (auto t : types)
        if (type == t) return *text;
    }
    // An empty result has no type field, so the caller's type check fails.
    return {};
  }

  fs::path project_ = root_ / "project";
  std::string project_id_ = Uuid::v4().to_string();
  std::unique_ptr<WsClient> c_;
  std::map<std::uint32_t, std::string> streams_;
};

TEST_F(ProjectFilesLive, ProjectFilesOverTheWebSocket) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the daemon is asked about it.
  std::ofstream(project_ / "hello.txt") << "hello";
  fs::create_directories(project_ / "src");
  auto list = ask(fmt::format(R"({{"type":"list_project_files","project_id":"{}"}})", project_id_), {"project_file_list", "project_file_error"});
  ASSERT_EQ(field(list, "type"), "project_file_list") << list;
  EXPECT_NE(list.find(R"("name":"src")"), std::string::npos) << list;
  // By name alone "hello.txt" would come first; "src" precedes it because it is a folder.
  EXPECT_LT(list.find(R"("name":"src")"), list.find(R"("name":"hello.txt")"));

  auto saved = ask(fmt::format(R"({{"type":"write_project_file","project_id":"{}","path":"notes/../x","content":"a"}})", project_id_),
                   {"project_file_saved", "project_file_error"});
  // Resolved by text, "notes/../x" would stay inside the project, but it is refused all the same.
  EXPECT_EQ(field(saved, "message"), "path escapes project root") << saved;
  saved = ask(fmt::format(R"({{"type":"write_project_file","project_id":"{}","path":"new.txt","content":"one"}})", project_id_),
              {"project_file_saved", "project_file_error"});
  ASSERT_EQ(field(saved, "type"), "project_file_saved") << saved;
  const std::string digest = field(saved, "sha256");
  EXPECT_EQ(digest, files::sha256_text("one"));
  auto conflict = ask(fmt::format(R"({{"type":"write_project_file","project_id":"{}","path":"new.txt","content":"two","base_sha256":"{}"}})",
                                  project_id_, files::sha256_text("zzz")),
                      {"project_file_saved", "project_file_write_conflict", "project_file_error"});
  EXPECT_EQ(field(conflict, "type"), "project_file_write_conflict") << conflict;
  EXPECT_EQ(field(conflict, "current_sha256"), digest);
  // The refused write changed nothing, so the digest of "one" is still the right base.
  saved = ask(fmt::format(R"({{"type":"write_project_file","project_id":"{}","path":"new.txt","content":"two","base_sha256":"{}"}})",
                          project_id_, digest),
              {"project_file_saved", "project_file_write_conflict", "project_file_error"});
  EXPECT_EQ(field(saved, "type"), "project_file_saved") << saved;
  auto read = ask(fmt::format(R"({{"type":"read_project_file","project_id":"{}","path":"new.txt"}})", project_id_),
                  {"project_file_content", "project_file_error"});
  EXPECT_EQ(field(read, "content"), "two") << read;
  EXPECT_EQ(field(read, "sha256"), files::sha256_text("two"));

  // A 10 MiB file in windows until eof.
  std::string big(10 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4 MiB window, so a repeated or
  // misplaced window would not match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  std::ofstream(project_ / "big.bin", std::ios::binary) << big;
  std::string got;
  // Windows of 4, 4 and 2 MiB are enough; the bound of ten ends the loop if eof never comes.
  for (int windows = 0; windows < 10; ++windows) {
    auto chunk = ask(fmt::format(R"({{"type":"read_project_file_chunk","request_id":"w{}","project_id":"{}","path":"big.bin","offset":{},"len":4194304}})",
                                 windows, project_id_, got.size()),
                     {"project_file_chunk", "project_file_chunk_error"});
    // Only the start of the reply is printed, as a chunk can hold megabytes of base64.
    ASSERT_EQ(field(chunk, "type"), "project_file_chunk") << chunk.substr(0, 300);
    auto bytes = base64::decode(field(chunk, "data"));
    ASSERT_TRUE(bytes);
    got.append(bytes->begin(), bytes->end());
    if (field(chunk, "eof") == "true") break;
  }
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);

  auto node = ask(fmt::format(R"({{"type":"fs_read_chunk","request_id":"n","path":"{}","offset":0,"len":5,"node_id":"{}"}})",
                              (project_ / "hello.txt").string(), Uuid::v4().to_string()),
                  {"fs_chunk", "fs_chunk_error"});
  EXPECT_EQ(field(node, "node_id"), "standalone") << node;
  // The file has five bytes and five were asked for, so eof is set in the window that reaches the
  // end, without a further empty read.
  EXPECT_EQ(field(node, "eof"), "true");

  auto ready = ask(fmt::format(R"({{"type":"prepare_project_archive","request_id":"a","project_id":"{}","paths":["hello.txt","src"]}})", project_id_),
                   {"archive_ready", "archive_error"});
  ASSERT_EQ(field(ready, "type"), "archive_ready") << ready;
  auto chunk = ask(fmt::format(R"({{"type":"read_archive_chunk","request_id":"c","archive_id":"{}","offset":0,"len":1048576}})",
                               field(ready, "archive_id")),
                   {"fs_chunk", "fs_chunk_error"});
  // The archive of these two small entries fits into one window of 1 MiB.
  EXPECT_EQ(field(chunk, "eof"), "true") << chunk;
  EXPECT_EQ(field(chunk, "total_size"), field(ready, "total_size"));

  auto found = ask(fmt::format(R"({{"type":"fs_search","request_id":"s","path":"{}","query":"HELLO","case_sensitive":false,"whole_word":true,"regex":false}})",
                               project_.string()),
                   {"fs_search_result"});
  // "HELLO" finds "hello" because case is ignored. The path is relative to the searched folder,
  // and line and column count from 1.
  EXPECT_NE(found.find(R"("path":"hello.txt","line":1,"column":1)"), std::string::npos) << found;
}

// A watched project's changes reach the client as they happen; after unwatching they do not.
// The node's Claude processes are listed (none here is named so: the list may be empty).
TEST_F(ProjectFilesLive, ProjectChangesAreSentWhileWatched) {
  c_->send_text(fmt::format(R"({{"type":"watch_project_files","project_id":"{}"}})", project_id_));
  // The watcher starts on the pool: write until a change message names the file.
  std::string changed;
  // A write made before the watcher runs may go unnoticed, so up to 20 rounds each write again and
  // listen for about a second.
  for (int i = 0; i < 20 && changed.empty(); ++i) {
    std::ofstream(project_ / "watched.txt") << i;
    for (auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end && changed.empty();) {
      auto text = next_message(500ms);
      if (text && field(*text, "type") == "project_files_changed") changed = *text;
    }
  }
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(field(changed, "project_id"), project_id_);
  EXPECT_NE(changed.find(R"("watched.txt")"), std::string::npos) << changed;

  c_->send_text(fmt::format(R"({{"type":"unwatch_project_files","project_id":"{}"}})", project_id_));
  // While waiting for this reply, ask also discards change messages still on their way from the
  // writes above, which would otherwise fail the check below.
  auto listed = ask(R"({"type":"list_processes"})", {"process_list"});
  EXPECT_NE(listed.find(R"("processes":[)"), std::string::npos) << listed;
  std::ofstream(project_ / "after.txt") << "x";
  // Passing takes the full 1.5 seconds, since silence can only be shown by waiting; other kinds of
  // message are allowed.
  for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
    auto text = next_message(300ms);
    if (text) {
      EXPECT_NE(field(*text, "type"), "project_files_changed") << *text;
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
