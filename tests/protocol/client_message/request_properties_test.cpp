// The per-kind request tables: the expected kind lists name wire tags, and every other kind of
// the set must get the table's "other" answer.

#include <set>
#include <string>
#include <string_view>

#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/message_set/message_set.hpp"
#include "tests/protocol/client_message/support.hpp"

namespace wendro::clientmsgtest {
namespace {

namespace cm = client_message;

// The parse result is dereferenced unchecked while the program starts up, so kId has to stay a
// well-formed UUID text.
const Uuid kNode = *Uuid::parse(kId);

// Calls `check(kind, listed)` for every kind of the set; fails for a listed tag the set lacks.
template <class Check>
void for_every_kind(std::initializer_list<std::string_view> listed, Check check) {
  // A set, so a tag listed twice counts once and cannot upset the comparison of counts at the end.
  const std::set<std::string_view> tags(listed);
  std::size_t found = 0;
  // The index of an entry is cast straight to ClientMessageKind, so this loop relies on kinds()
  // standing in the order of the enum, from zero.
  const auto kinds = client_message_set().kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const bool in = tags.contains(kinds[i].tag);
    found += in;
    check(static_cast<ClientMessageKind>(i), in);
  }
  // Catches a misspelt or removed tag, which would otherwise match nothing and go unnoticed: with
  // 26 tags listed and one misspelt, found stops at 25.
  EXPECT_EQ(found, tags.size()) << "a listed tag names no kind";
}

// A kind that starts to answer true without being added here fails as well, because the check also
// runs for unlisted kinds with listed set to false.
TEST(RequestProperties, MemberFileRequests) {
  for_every_kind(
      {"list_project_files", "read_project_file", "read_project_file_binary", "read_project_file_chunk",
       "write_project_file", "create_project_file", "create_project_directory", "move_project_entry",
       "copy_project_entry", "delete_project_entry", "upload_project_file_chunk", "fs_list", "fs_tree",
       "fs_read_text", "fs_read_binary", "fs_read_chunk", "fs_prepare_archive", "prepare_project_archive",
       "read_archive_chunk", "fs_write_text", "fs_create_file", "fs_create_dir", "fs_move", "fs_copy",
       "fs_delete", "fs_upload_chunk"},
      [](ClientMessageKind k, bool listed) {
        EXPECT_EQ(is_member_file_request(k), listed) << ClientMessage::of(k).tag();
      });
  // Named outright because its prefix suggests the opposite: sharing fs_ with listed tags does not
  // make a request a member file request.
  EXPECT_FALSE(is_member_file_request(client_message_kind_from_tag("fs_search")));
}

TEST(RequestProperties, PluginRunRequests) {
  for_every_kind({"inspect_plugin", "get_plugin_status", "get_plugin_log", "render_plugin_view",
                  "plugin_view_action", "run_plugin_command"},
                 [](ClientMessageKind k, bool listed) {
                   // This predicate takes the whole message, not the kind. ClientMessage::of
                   // builds it without a payload, so the answer has to come out right with no
                   // fields to look at.
                   EXPECT_EQ(is_plugin_run_request(ClientMessage::of(k)), listed) << ClientMessage::of(k).tag();
                 });
}

// A listed kind built without a payload still carries a selector, naming no node; every other
// kind carries none and is left untouched.
template <class Take>
void expect_selector_kinds(std::initializer_list<std::string_view> listed, Take take) {
  for_every_kind(listed, [&](ClientMessageKind k, bool in) {
    // A fresh, non-const message for each kind, because the take functions edit the message they
    // are given.
    ClientMessage m = ClientMessage::of(k);
    const auto got = take(m);
    // carried and node_id are checked apart because they say different things: a listed kind gives
    // carried true with an empty node, an unlisted one carried false with an empty node.
    EXPECT_EQ(got.carried, in) << m.tag();
    EXPECT_FALSE(got.node_id) << m.tag();
  });
}

TEST(RequestProperties, SelectorKinds) {
  // These 20 tags match the 20 notes payloads in NotesAndReportNodesAreTakenOut. A new notes kind
  // belongs in both places: here for the table's answer, there for the removal of its node.
  expect_selector_kinds({"list_vaults", "create_vault", "delete_vault", "list_notes", "read_note",
                         "read_note_binary", "write_note", "create_note", "read_note_chunk", "upload_note",
                         "delete_note", "rename_note", "copy_note", "create_folder", "set_folder_color",
                         "search_notes", "get_notes_settings", "set_notes_settings", "sync_notes",
                         "test_notes_s3"},
                        [](ClientMessage& m) { return take_notes_node_id(m); });
  expect_selector_kinds({"continue_report_in_agent", "reply_to_report_in_session", "update_report",
                         "add_report_attachment", "read_report_attachment_chunk", "set_report_state",
                         "delete_report"},
                        [](ClientMessage& m) { return take_report_node_id(m); });
  // The lambda takes a const message, since this function reads the node and leaves it in place.
  // Its selector holds a Uuid where the other two hold a string, which is why the helper keeps the
  // result as auto.
  expect_selector_kinds({"discover_agent_docs", "get_agent_doc_status", "preview_agent_doc", "apply_agent_doc",
                         "discover_agent_assets", "get_agent_asset_status", "preview_agent_asset",
                         "apply_agent_assets", "list_agent_users", "prune_agent_files"},
                        [](const ClientMessage& m) { return agent_config_node_id(m); });
}

// Each listed kind's own payload gives up its node, and what is left no longer names one.
template <class P, class Take>
void expect_taken(Take take) {
  // The other fields keep their default values, so the outcome depends on node_id alone.
  P p{};
  p.node_id = "n2";
  ClientMessage m = ClientMessage::make(std::move(p));
  // "n2" is no UUID: the selector for notes and reports carries the node as plain text.
  EXPECT_EQ(take(m), NodeSelector<std::string>::of("n2")) << m.tag();
  // Guards the dereference below. A fatal assertion returns from this helper only, so the calling
  // test still goes on to the remaining payload types.
  ASSERT_NE(m.get<P>(), nullptr);
  EXPECT_FALSE(m.get<P>()->node_id) << m.tag();
}

TEST(RequestProperties, NotesAndReportNodesAreTakenOut) {
  // The payload type is spelled out in each call because it cannot be deduced from the lambda; one
  // that lacks a node_id would not compile.
  const auto notes = [](ClientMessage& m) { return take_notes_node_id(m); };
  expect_taken<cm::ListVaults>(notes);
  expect_taken<cm::CreateVault>(notes);
  expect_taken<cm::DeleteVault>(notes);
  expect_taken<cm::ListNotes>(notes);
  expect_taken<cm::ReadNote>(notes);
  expect_taken<cm::ReadNoteBinary>(notes);
  expect_taken<cm::WriteNote>(notes);
  expect_taken<cm::CreateNote>(notes);
  expect_taken<cm::ReadNoteChunk>(notes);
  expect_taken<cm::UploadNote>(notes);
  expect_taken<cm::DeleteNote>(notes);
  expect_taken<cm::RenameNote>(notes);
  expect_taken<cm::CopyNote>(notes);
  expect_taken<cm::CreateFolder>(notes);
  expect_taken<cm::SetFolderColor>(notes);
  expect_taken<cm::SearchNotes>(notes);
  expect_taken<cm::GetNotesSettings>(notes);
  expect_taken<cm::SetNotesSettings>(notes);
  expect_taken<cm::SyncNotes>(notes);
  expect_taken<cm::TestNotesS3>(notes);
  const auto reports = [](ClientMessage& m) { return take_report_node_id(m); };
  expect_taken<cm::ContinueReportInAgent>(reports);
  expect_taken<cm::ReplyToReportInSession>(reports);
  expect_taken<cm::UpdateReport>(reports);
  expect_taken<cm::AddReportAttachment>(reports);
  expect_taken<cm::ReadReportAttachmentChunk>(reports);
  expect_taken<cm::SetReportState>(reports);
  expect_taken<cm::DeleteReport>(reports);
  // A notes request is not a report request, nor the reverse: neither touches the other's node.
  ClientMessage note = ClientMessage::make(cm::ReadNote{.path = "a.md", .node_id = "n2"});
  // none() says that the kind carries no selector, which differs from of(nullopt), a selector that
  // names no node.
  EXPECT_EQ(take_report_node_id(note), NodeSelector<std::string>::none());
  EXPECT_EQ(note.get<cm::ReadNote>()->node_id, "n2");
}

TEST(RequestProperties, ForwardedNoteNamesNoNode) {
  // Starts from wire text, not from a built payload, so that reading, taking and writing are
  // tested as one path.
  auto m = read_client_message(R"({"type":"read_note","path":"a.md","node_id":"n2","vault_id":"v"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(take_notes_node_id(*m), NodeSelector<std::string>::of("n2"));
  // The emptied node is written as an explicit null in its usual place, and the path and vault_id
  // pass through unchanged.
  EXPECT_EQ(to_json(*m), R"({"type":"read_note","path":"a.md","node_id":null,"vault_id":"v"})");
  // Taken again (as the receiving node does), it names this node.
  EXPECT_EQ(take_notes_node_id(*m), NodeSelector<std::string>::of(std::nullopt));

  // Leaving node_id out gives the same selector as the null written above, so a local request and
  // a forwarded one end up alike.
  auto local = read_client_message(R"({"type":"read_note","path":"a.md"})");
  ASSERT_TRUE(local);
  EXPECT_EQ(take_notes_node_id(*local), NodeSelector<std::string>::of(std::nullopt));
}

TEST(RequestProperties, AgentConfigNodeIsReadNotTaken) {
  const ClientMessage m = ClientMessage::make(cm::ListAgentUsers{.node_id = kNode});
  EXPECT_EQ(agent_config_node_id(m), NodeSelector<Uuid>::of(kNode));
  // The node is still there after the read, unlike with the notes and report functions, which
  // clear it.
  EXPECT_EQ(m.get<cm::ListAgentUsers>()->node_id, kNode);
  // A payload without a node still gives a carried selector, of(nullopt) and not none().
  EXPECT_EQ(agent_config_node_id(ClientMessage::make(cm::PruneAgentFiles{})), NodeSelector<Uuid>::of(std::nullopt));
}

TEST(RequestProperties, GitlabErrorReply) {
  // Copied into a std::string because the concatenation below needs one; kId is a string_view.
  const std::string id(kId);
  const std::string named = R"({"type":"gitlab_error","account_id":")" + id + R"(","message":"token rejected"})";
  const std::string unnamed = R"({"type":"gitlab_error","account_id":null,"message":"token rejected"})";
  // Hides the Case of support.hpp inside this test, since these inputs are built requests and not
  // texts.
  struct Case {
    ClientMessage request;
    std::string reply;
  };
  // The account id sits in a different place from kind to kind: account.id when saving, id when
  // deleting, account_id in the others. RefreshGithub has an account_id too, yet its reply names
  // no account, and neither does a GitLab kind built without its payload, where there is nothing
  // to read the id from.
  const Case cases[] = {
      {ClientMessage::make(cm::SaveGitlabAccount{.account = {.id = kNode}}), named},
      {ClientMessage::make(cm::DeleteGitlabAccount{.id = kNode}), named},
      {ClientMessage::make(cm::SetGitlabToken{.account_id = kNode}), named},
      {ClientMessage::make(cm::GetGitlabSnapshot{.account_id = kNode}), named},
      {ClientMessage::make(cm::RefreshGitlab{.account_id = kNode}), named},
      {ClientMessage::of(client_message_kind_from_tag("list_gitlab_accounts")), unnamed},
      {ClientMessage::make(cm::RefreshGithub{.account_id = kNode}), unnamed},
      {ClientMessage::of(client_message_kind_from_tag("refresh_gitlab")), unnamed},  // built without payload
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(gitlab_error_reply(c.request, "token rejected")), c.reply) << c.request.tag();
}

}  // namespace
}  // namespace wendro::clientmsgtest
