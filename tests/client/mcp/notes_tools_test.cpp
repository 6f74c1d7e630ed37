// The notes tools against a scripted daemon: the argument and vault checks that come before
// anything is sent, the replies each wait takes (others are passed over), the answer texts and
// the guarded write.

#include <gtest/gtest.h>

#include "client/mcp/tools/notes.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using testing::ScriptedDaemon;
using Answer = std::function<std::vector<ServerMessage>(const ClientMessage&)>;

// held defaults to true, so a case passes false only when it wants a vault that the daemon lists
// but this node does not keep.
VaultSummary vault(std::string id, std::string name, bool held = true) {
  VaultSummary v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.held = held;
  return v;
}

// One tool call; `answer` gives the daemon's replies to each request.
struct Call {
  // The three members rely on their declaration order: the daemon is made, the reference is bound
  // to it, and then its ownership moves into the connection. The object itself stays where it is,
  // so the reference remains good for as long as the connection keeps the daemon. Tests reach it
  // through daemon, since owned has been moved from.
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};

  // Turns success and failure into one string, with "error: " before a failure, so a table can
  // hold either kind of outcome in the same field.
  std::string run(const std::string& tool, std::string_view args, Answer answer) {
    // The script is copied into the handler because the daemon keeps the handler after this call
    // returns. Replies are pushed in the order the script gives them, which lets a test put a
    // foreign reply ahead of the right one.
    daemon.on_request = [answer](const ClientMessage& r, ScriptedDaemon& d) {
      for (const auto& reply : answer(r)) d.push(reply);
    };
    // args has to be valid JSON, as the parse result is dereferenced below without a check.
    auto parsed = json::parse(args);
    auto result = testing::run(run_notes_tool(tool, *parsed, connection));
    return result ? *result : "error: " + result.error().to_string();
  }
  // Keeps the sending order, so comparing the result pins the sequence of requests as well as
  // their kinds. An empty result means the tool sent nothing.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests) out.emplace_back(r.tag());
    return out;
  }
};

std::vector<ServerMessage> one(ServerMessage m) { return {std::move(m)}; }

// Answers the vault listing itself and leaves other requests to rest. Both are captured by value
// because the returned script outlives this call.
Answer vaults_then(std::vector<VaultSummary> vaults, Answer rest) {
  return [vaults, rest](const ClientMessage& r) {
    if (r.kind == ClientMessageKind::ListVaults) return one(ServerMessage::make(sm::VaultList{.vaults = vaults}));
    return rest(r);
  };
}

// Gives an empty note list to whatever is asked, so a tool that looks up a vault first needs it
// wrapped in vaults_then.
Answer empty_list() {
  return [](const ClientMessage&) { return one(ServerMessage::make(sm::NoteList{})); };
}

// Each case checks the answer together with the requests sent. An error with an empty sent list
// shows that the check ran before any request, and an error after only list_vaults shows that the
// notes themselves were not asked for.
TEST(NotesTools, ArgumentsAndVaultsAreSettledBeforeTheirRequests) {
  struct Case {
    std::string tool, args;
    std::vector<VaultSummary> vaults;
    std::string answer;
    std::vector<std::string> sent;
  };
  // "Home" is the id of one vault and the name of a later one, which the exact id check after the
  // table depends on.
  const std::vector<VaultSummary> two = {vault("v-work", "Work"), vault("Home", "Other"), vault("v-home", "Home")};
  // A blank vault counts as none, so no vault lookup is sent, while a number is refused. With both
  // a missing path and a bad vault, the path is reported. A name is trimmed and matched in any
  // case: " WORK " finds "Work". A vault that is not held is still recognised by name, but is left
  // out of the available ones, hence "none".
  const std::vector<Case> cases = {
      {"wendro_notes_list", R"({"vault": "  "})", two, "The Notes vault is empty.", {"list_notes"}},
      {"wendro_notes_list", R"({"vault": 7})", two, "error: vault must be a vault id or name", {}},
      {"wendro_read_note", R"({"vault": 7})", two, "error: path is required", {}},
      {"wendro_notes_move", R"({"from": "a"})", two, "error: to is required", {}},
      {"wendro_notes_write", R"({"path": "a.md", "content": 3})", two, "error: content is required", {}},
      {"wendro_notes_list", R"({"vault": "nope"})", {}, "error: unknown vault 'nope'. Vaults available here: none",
       {"list_vaults"}},
      {"wendro_notes_list", R"({"vault": "work"})", {vault("v-work", "Work", false)},
       "error: vault 'Work' is not kept on this node. Vaults available here: none", {"list_vaults"}},
      {"wendro_notes_list", R"({"vault": " WORK "})", two, "The Notes vault is empty.", {"list_vaults", "list_notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    // A new Call for each case, so kinds() holds only the requests of that case.
    Call call;
    EXPECT_EQ(call.run(c.tool, c.args, vaults_then(c.vaults, empty_list())), c.answer);
    EXPECT_EQ(call.kinds(), c.sent);
  }
  // An exact id wins over an earlier vault whose name is that text.
  Call by_id;
  // Matching by name first would send "v-home"; the id match sends "Home".
  by_id.run("wendro_notes_list", R"({"vault": "Home"})", vaults_then(two, empty_list()));
  ASSERT_EQ(by_id.daemon.sent(ClientMessageKind::ListNotes).size(), 1u);
  EXPECT_EQ(by_id.daemon.sent(ClientMessageKind::ListNotes)[0].get<cm::ListNotes>()->vault_id, "Home");
  Call none;
  // The script cannot answer a vault listing here. The first request is already the note listing,
  // and its vault id is left unset instead of being sent as empty text.
  none.run("wendro_notes_list", "{}", empty_list());
  EXPECT_EQ(none.daemon.requests.at(0).get<cm::ListNotes>()->vault_id, std::nullopt);
}

TEST(NotesTools, AnswerTexts) {
  // A vault that is listed but not held does not count, so the answer is the one for holding none.
  Call vaults;
  EXPECT_EQ(vaults.run("wendro_notes_vaults", "{}", vaults_then({vault("v1", "Far", false)}, empty_list())),
            "This node holds no Notes vault.");

  Call listed;
  // The list, read, write and search tools are each called under two names in these tests, such as
  // wendro_list_notes and wendro_notes_list; both must keep working.
  EXPECT_EQ(listed.run("wendro_list_notes", "{}",
                       [](const ClientMessage&) {
                         sm::NoteList l;
                         // The lines show the path and not the name: a.md appears as d/a.md. Only
                         // the note line carries a size.
                         l.entries = {FsEntry{.name = "d", .path = "d", .kind = FsEntryKind::Dir},
                                      FsEntry{.name = "a.md", .path = "d/a.md", .kind = FsEntryKind::File, .size = 12}};
                         return one(ServerMessage::make(l));
                       }),
            "[folder] d\n[note] d/a.md (12 bytes)");

  // The read waits for its own path: an error about another note is passed over.
  Call read;
  // The path is trimmed before it is sent and compared, or the reply for "a.md" would not match "
  // a.md ". The content follows the blank line unchanged, with its final newline.
  EXPECT_EQ(read.run("wendro_notes_read", R"({"path": " a.md "})",
                     [](const ClientMessage&) {
                       return std::vector{ServerMessage::make(sm::NoteError{.path = std::string("b.md"), .message = "gone"}),
                                          ServerMessage::make(sm::NoteContent{.path = "a.md", .content = "hi\n", .sha256 = "s1"})};
                     }),
            "Path: a.md\nSHA-256: s1\n\nhi\n");

  // A search reply is recognised by its request id, where the read above goes by path, so the
  // script has to copy the id out of the request.
  auto search = [](std::vector<TextSearchHit> hits) {
    return [hits](const ClientMessage& r) {
      const auto* s = r.get<cm::SearchNotes>();
      // A stale answer to another search first, then this one's.
      return std::vector{ServerMessage::make(sm::NoteSearchResults{.request_id = "other", .hits = {TextSearchHit{}}}),
                         ServerMessage::make(sm::NoteSearchResults{.request_id = s->request_id, .hits = hits})};
    };
  };
  Call found;
  // A hit prints its position, the lines before, the line itself and the lines after; a blank line
  // separates hits. The second hit has no context and takes just two lines.
  EXPECT_EQ(found.run("wendro_search_notes", R"({"query": "x"})",
                      search({TextSearchHit{.path = "a.md", .line = 3, .column = 5, .line_text = "x here", .before = {"b1"}, .after = {"a1"}},
                              TextSearchHit{.path = "b.md", .line = 1, .column = 1, .line_text = "x"}})),
            "a.md:3:5\nb1\nx here\na1\n\nb.md:1:1\nx");
  // The stale reply carries one hit, so this text also proves that it was passed over and not
  // merged into the answer.
  Call nothing;
  EXPECT_EQ(nothing.run("wendro_notes_search", R"({"query": "x"})", search({})), "No matching notes found.");

  // Serves both the move and the delete. A rename is answered with "b/" before the requested
  // target, so the text "b/c.md" can only come from the reply, while the source in it is the
  // trimmed argument.
  auto action = [](const ClientMessage& r) {
    std::string id, path;
    if (const auto* m = r.get<cm::RenameNote>()) id = m->request_id, path = "b/" + m->to;
    if (const auto* d = r.get<cm::DeleteNote>()) id = d->request_id, path = d->path;
    return one(ServerMessage::make(sm::NoteActionResult{.request_id = id, .path = path}));
  };
  Call moved;
  EXPECT_EQ(moved.run("wendro_notes_move", R"({"from": " a.md ", "to": "c.md"})", action), "Moved a.md to b/c.md.");
  Call deleted;
  EXPECT_EQ(deleted.run("wendro_notes_delete", R"({"path": "a.md"})", action), "Deleted a.md.");
}

TEST(NotesTools, TheWriteIsGuardedByTheShaLastRead) {
  // exists makes the create fail and conflict makes the write fail; with both false each request
  // succeeds. The create and its error are answered by request id, the read, the save and the
  // conflict by path.
  auto daemon = [](bool exists, bool conflict) -> Answer {
    return [exists, conflict](const ClientMessage& r) {
      if (const auto* c = r.get<cm::CreateNote>()) {
        if (exists)
          return one(ServerMessage::make(sm::NoteError{.request_id = c->request_id, .message = "note already exists"}));
        return one(ServerMessage::make(sm::NoteActionResult{.request_id = c->request_id, .path = c->path}));
      }
      // The hash of the fresh note is given a value of its own, so the test can see that the write
      // after it uses this one as its base.
      if (const auto* rd = r.get<cm::ReadNote>())
        return one(ServerMessage::make(sm::NoteContent{.path = rd->path, .content = "", .sha256 = "empty-sha"}));
      const auto* w = r.get<cm::WriteNote>();
      // The conflict brings the current hash, but the expected answer does not pass it on: the
      // agent has to read the note again to get it.
      if (conflict) return one(ServerMessage::make(sm::NoteWriteConflict{.path = w->path, .current_sha256 = "new"}));
      return one(ServerMessage::make(sm::NoteSaved{.path = w->path, .sha256 = "after"}));
    };
  };
  Call with_base;
  // With a base the write goes out directly. No create comes first, as the note is taken to exist.
  EXPECT_EQ(with_base.run("wendro_notes_write", R"({"path": "a.md", "content": " x\n", "base_sha256": " b1 "})",
                          daemon(false, false)),
            "Saved a.md. New SHA-256: after");
  EXPECT_EQ(with_base.kinds(), std::vector<std::string>{"write_note"});
  const auto* sent = with_base.daemon.requests[0].get<cm::WriteNote>();
  EXPECT_EQ(sent->content, " x\n");  // content is sent as given
  // The hash is trimmed, unlike the content.
  EXPECT_EQ(sent->base_sha256, "b1");

  // No base (a blank or non-string one counts as none): created, read back, then written.
  Call created;
  // Empty content is a valid argument and not a missing one, and it still goes through all three
  // requests.
  EXPECT_EQ(created.run("wendro_write_note", R"({"path": "a.md", "content": "", "base_sha256": 5})", daemon(false, false)),
            "Saved a.md. New SHA-256: after");
  EXPECT_EQ(created.kinds(), (std::vector<std::string>{"create_note", "read_note", "write_note"}));
  EXPECT_EQ(created.daemon.requests[2].get<cm::WriteNote>()->base_sha256, "empty-sha");

  Call exists;
  // The refused create ends the call: without a read or a write after it, the existing note is not
  // overwritten. The daemon's message is kept and the advice is added behind it.
  EXPECT_EQ(exists.run("wendro_notes_write", R"({"path": "a.md", "content": "x", "base_sha256": ""})", daemon(true, false)),
            "error: note already exists. If this note already exists, read it first and pass its SHA-256.");
  EXPECT_EQ(exists.kinds(), std::vector<std::string>{"create_note"});

  Call stale;
  // A conflict is reported after a single write. Retrying with the newer hash would overwrite the
  // edits that the hash is there to protect.
  EXPECT_EQ(stale.run("wendro_notes_write", R"({"path": "a.md", "content": "x", "base_sha256": "old"})", daemon(false, true)),
            "error: the note changed since it was read; read it again, preserve the user's latest edits, and retry with "
            "the new SHA-256");
  EXPECT_EQ(stale.kinds(), std::vector<std::string>{"write_note"});
}

}  // namespace
}  // namespace wendro::client::mcp
