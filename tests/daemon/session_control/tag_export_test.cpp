// Tagging and exporting a session this node holds: the reply forms, the export's header and
// file name, where its lines come from (store and unsaved buffer, else the retained lines),
// and that resize markers never reach the file.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session_control/export_session.hpp"
#include "daemon/session_control/tag_session.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_control {
namespace {

namespace asio = boost::asio;

// The text is not checked before use, so it has to be a valid RFC 3339 time.
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }

// Runs one export to its end, with a pool and a loop that live just for this call. It returns the
// messages themselves and not their texts, so that callers can look at the content field.
std::vector<ServerMessage> run_export(SessionManager& sessions, const Uuid& id) {
  asio::thread_pool blocking(1);
  asio::io_context io;
  auto done = asio::co_spawn(io, export_session(sessions, blocking, id), asio::use_future);
  io.run();
  return done.get();
}

// The `content` of a `session_export` reply.
std::string content_of(const ServerMessage& reply) {
  // A reply of another type gives a null pointer. The check then fails and prints that reply, and
  // an empty string lets the caller carry on.
  const auto* exported = reply.get<server_message::SessionExport>();
  EXPECT_NE(exported, nullptr) << to_json(reply);
  return exported ? exported->content : std::string();
}

// Makes the given buffer the session's store of output that is not saved yet. The buffer is
// shared, so a test can push more lines after attaching it. The ring's mutex is held because the
// persistence record is part of the ring it guards.
void attach_pending(const session::Session& s, const std::shared_ptr<db::SharedPendingOutput>& pending) {
  std::lock_guard lock(s.output().ring->mutex);
  s.output().ring->ring.persistence = session::OutputPersistence{.pending = pending, .wake = nullptr,
                                                                 .session_id = s.id().to_string()};
}

TEST(ExportFile, NameAndHeader) {
  struct Case {
    std::optional<std::string> name;
    const char* created;
    std::string filename;
    std::string header;
  };
  const Uuid id = *Uuid::parse("6f1c2a6e-1d2b-4c3d-8e4f-5a6b7c8d9e0f");
  const std::string sid = "Session: 6f1c2a6e-1d2b-4c3d-8e4f-5a6b7c8d9e0f\n";
  // The file name is the session's name with each space turned into a hyphen, then the UTC
  // creation date, so two spaces give two hyphens. Without a name, "session" is used and the Name
  // line is left out. Times are converted to UTC, so 03:04:05+02:00 shows as 01:04:05, and a
  // fraction appears only where there is one.
  const std::vector<Case> cases{
      {"my build log", "2024-05-01T09:30:00Z", "my-build-log_2024-05-01.txt",
       sid + "Name: my build log\nCreated: 2024-05-01 09:30:00 UTC\nWorking Dir: /w\n---\n"},
      {std::nullopt, "2024-12-31T23:59:59.250Z", "session_2024-12-31.txt",
       sid + "Created: 2024-12-31 23:59:59.250 UTC\nWorking Dir: /w\n---\n"},
      // Only spaces change; other characters stay as they are.
      {"a/b  c", "2024-01-02T03:04:05+02:00", "a/b--c_2024-01-02.txt",
       sid + "Name: a/b  c\nCreated: 2024-01-02 01:04:05 UTC\nWorking Dir: /w\n---\n"},
  };
  for (const auto& c : cases) {
    SessionInfo info;
    info.id = id;
    info.name = c.name;
    info.created_at = at(c.created);
    info.working_dir = "/w";
    EXPECT_EQ(export_filename(info), c.filename);
    // With no output chunks the content is exactly the header, up to and including the line of
    // dashes.
    EXPECT_EQ(export_content(info, {}), c.header);
  }
}

// A terminal's output is stored in chunks that may cut a line; the file holds the bytes as they
// came. An agent session's chunks are whole JSON lines, each given its line feed.
TEST(ExportFile, TerminalChunksAsTheyCameAgentLinesEachOnItsOwn) {
  SessionInfo info;
  info.id = Uuid::v4();
  info.working_dir = "/w";
  // The second line is cut between two chunks, so "lin" and "e 2" have to join without a line feed
  // between them. The resize marker is a chunk of its own and is left out whole.
  const std::vector<std::string> chunks{"line 1\r\nlin", "e 2\r\n", "__WENDRO_RESIZE__:80x24", "$ "};
  info.mode = SessionMode::Pty;
  EXPECT_TRUE(export_content(info, chunks).ends_with("---\nline 1\r\nline 2\r\n$ ")) << export_content(info, chunks);
  // The same session info in the other mode: the mode alone decides whether a line feed is added
  // after each chunk.
  info.mode = SessionMode::Sdk;
  EXPECT_TRUE(export_content(info, {R"({"a":1})", R"({"b":2})"}).ends_with("---\n{\"a\":1}\n{\"b\":2}\n"));
}

// A transcript over the part size goes in parts cut between characters, joined back whole.
TEST(ExportFile, ALargeTranscriptComesInParts) {
  const Uuid id = Uuid::v4();
  struct Case {
    std::string content;
    std::size_t part;
    std::vector<std::string> parts;
  };
  // Sizes count bytes. A text that just fits stays in one part. In the third case a cut after 3
  // bytes would split the é, so the first part ends at 2 bytes; the next takes é and c, which is 3
  // bytes again, and d is left. Empty content still gives one part, so the client gets a reply.
  const std::vector<Case> cases{
      {"abcdef", 6, {"abcdef"}},
      {"abcdefg", 3, {"abc", "def", "g"}},
      {"ab\u00e9cd", 3, {"ab", "\u00e9c", "d"}},  // é is two bytes: the first cut moves before it
      {"", 3, {""}},
  };
  for (const auto& c : cases) {
    auto replies = export_replies(id, "f.txt", c.content, c.part);
    // This has to be a fatal check, because the loop below indexes the expected parts by the
    // number of replies.
    ASSERT_EQ(replies.size(), c.parts.size()) << c.content;
    std::string joined;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const auto* part = replies[i].get<server_message::SessionExport>();
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->content, c.parts[i]) << c.content << " part " << i;
      // The flag is set on each part except the last, which is how the receiver knows when the
      // transcript is complete.
      EXPECT_EQ(part->more, i + 1 < replies.size()) << c.content << " part " << i;
      EXPECT_EQ(part->filename, "f.txt");
      joined += part->content;
    }
    EXPECT_EQ(joined, c.content);
  }
  // Fixes the JSON form of a part that has others after it, including the key order.
  EXPECT_EQ(to_json(export_replies(id, "f.txt", "abcdefg", 3)[0]),
            R"({"type":"session_export","session_id":")" + id.to_string() +
                R"(","filename":"f.txt","content":"abc","more":true})");
}

class TagExport : public ::testing::Test, protected testing::ManagerFixture {};

TEST_F(TagExport, TagsAreReplacedAndAnUnknownSessionIsRefused) {
  // The session starts with a tag that is not in the request. It must be gone afterwards, since
  // the new list replaces the old one and is not merged into it.
  auto s = add(SessionMode::Sdk, [](session::SessionState& st) { st.info.tags = {"old"}; });
  auto replies = testing::texts(tag_session(*manager, {s->id(), {"demo", "shell"}}));
  EXPECT_EQ(replies, std::vector<std::string>{R"({"type":"session_tags_updated","session_id":")" + s->id().to_string() +
                                              R"(","tags":["demo","shell"]})"});
  EXPECT_EQ(s->info().tags, (std::vector<std::string>{"demo", "shell"}));

  const Uuid other = Uuid::v4();
  // The refusal is a general error message that says which operation failed and names the session.
  EXPECT_EQ(testing::texts(tag_session(*manager, {other, {"x"}})),
            std::vector<std::string>{R"({"type":"error","message":"failed to set tags: session )" + other.to_string() +
                                     R"( not found"})"});
}

TEST_F(TagExport, AnUnknownSessionIsNotExported) {
  const Uuid other = Uuid::v4();
  // The lookup's own message follows a prefix, so the text says "not found" twice.
  EXPECT_EQ(testing::texts(run_export(*manager, other)),
            std::vector<std::string>{R"({"type":"error","message":"session not found: session )" + other.to_string() +
                                     R"( not found"})"});
}

TEST_F(TagExport, WithoutAStoreTheBufferElseTheRetainedLinesAreUsed) {
  // The last retained line begins like a resize marker but is not one. It must stay in the export,
  // so a filter that matched just the shorter prefix would fail here.
  auto retained = add(SessionMode::Sdk, [](session::SessionState& st) {
    st.output_history = {"kept 1", "__WENDRO_RESIZE__:80x24", "kept 2", "__WENDRO"};
  });
  auto pending = std::make_shared<db::SharedPendingOutput>();
  attach_pending(*retained, pending);  // empty: the retained lines stand in
  auto replies = run_export(*manager, retained->id());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(content_of(replies[0]).ends_with("---\nkept 1\nkept 2\n__WENDRO\n")) << to_json(replies[0]);

  // The buffer was attached before, and the session shares it, so these lines reach it without
  // another call. Once the buffer holds output the retained lines are no longer used, and the
  // marker pushed here is filtered out just as it is from them.
  pending->buffer.push("from buffer");
  pending->buffer.push("__WENDRO_RESIZE__:100x30");
  replies = run_export(*manager, retained->id());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(content_of(replies[0]).ends_with("---\nfrom buffer\n")) << to_json(replies[0]);

  // A session with no output from any source still exports: the reply holds the header alone, with
  // an empty working directory, and is not an error.
  auto empty = add(SessionMode::Sdk);
  replies = run_export(*manager, empty->id());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(content_of(replies[0]).ends_with("Working Dir: \n---\n")) << to_json(replies[0]);
}

// Follows a session's lines through the store: some are written out, one stays in the buffer, and
// the export has to join the two in that order.
TEST(ExportFromStore, StoredLinesThenUnsavedOnes) {
  platform::testing::TempDir dir;
  auto db = db::open_database(dir.path() / "data.sqlite3");
  ASSERT_TRUE(db) << db.error().to_string();
  session::SessionSettings settings;
  settings.db = *db;
  auto manager = std::make_shared<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                                  Broadcast<json::Value>("events", 64), settings);
  session::SessionState state;
  state.info.id = Uuid::v4();
  state.info.mode = SessionMode::Sdk;
  // With output in the store the retained lines must be ignored; if they were used, this text
  // would show up in the export.
  state.output_history = {"never used"};
  auto s = std::make_shared<session::Session>(std::move(state));
  manager->insert_session(s);
  const std::string id = s->id().to_string();
  ASSERT_TRUE(db::save_session(**db, db::SessionRow{.id = id, .mode = SessionMode::Sdk}, {}));

  auto pending = std::make_shared<db::SharedPendingOutput>();
  // These three are written to the store by append_session_output, marker included, so the export
  // has to filter markers out of stored lines too.
  pending->buffer.push("stored 1");
  pending->buffer.push("__WENDRO_RESIZE__:80x24");
  pending->buffer.push("stored 2");
  ASSERT_TRUE(db::append_session_output(**db, id, *pending));
  // Pushed after the write, so this line is in the buffer and not in the store. The export below
  // shows each line once, which means that the write took the earlier ones out of the buffer.
  pending->buffer.push("unsaved");
  attach_pending(*s, pending);

  auto replies = run_export(*manager, s->id());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(content_of(replies[0]).ends_with("---\nstored 1\nstored 2\nunsaved\n")) << to_json(replies[0]);

  // A session whose buffer is gone still exports what the store holds.
  {
    // The lock ends with this block, before the export runs and needs the session's output state
    // itself.
    std::lock_guard lock(s->output().ring->mutex);
    s->output().ring->ring.persistence.reset();
  }
  // The retained lines are cleared as well, so that whatever the second export holds can only have
  // come from the store. The line that was in the buffer alone is missing from it.
  s->with_state([](session::SessionState& st) { st.output_history.clear(); });
  replies = run_export(*manager, s->id());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(content_of(replies[0]).ends_with("---\nstored 1\nstored 2\n")) << to_json(replies[0]);
}

}  // namespace
}  // namespace wendro::daemon::session_control
