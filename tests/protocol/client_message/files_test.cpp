// Requests on files, git, notes and a node's file system: write rules (omitted when absent or
// false, null when absent), defaults, positional forms with optional fields between required
// ones, base64 windows and secrets.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Builds an object with the type and the fixed project id. Unlike a plain member list, rest must
// bring its own leading comma, because it goes straight after the closing quote of the id; with
// the empty default the object simply closes.
std::string with_project(std::string_view type, std::string_view rest = "") {
  return fmt::format(R"({{"type":"{}","project_id":"{}"{}}})", type, kId, rest);
}

// Two write rules for false sit side by side: include_ignored and amend are left out of the
// written form when false, while staged is written as false. An absent or null repo is left out as
// well. The rule belongs to the field, so check the field before changing an expected string.
TEST(FileRequests, GitWriteRulesAndDefaults) {
  const std::string id(kId);
  // repo comes second in the array forms, before required fields. In ["git_diff",id,"a"] the "a"
  // is therefore taken as the repo, and the path at position 2 is missing; a null in between puts
  // it right. ["git_stage",id] fails at 2 for the same reason. The booleans refuse null, 1 and
  // "true" alike, so there is no conversion from other types.
  expect_cases({
      {with_project("git_status"), ""},
      {with_project("git_status", R"(,"repo":null,"include_ignored":false)"), with_project("git_status")},
      {with_project("git_status", R"(,"include_ignored":null)"), "refused: invalid type: null, expected a boolean"},
      {with_project("git_status", R"(,"include_ignored":"true")"),
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"git_status","project_id":"abc"})", "refused: UUID parsing failed: invalid length: found 3"},
      {R"({"type":"git_status"})", "refused: missing field `project_id`"},
      {with_project("git_diff", R"(,"path":"a")"), with_project("git_diff", R"(,"path":"a","staged":false)")},
      {R"({"type":"git_diff"})", "refused: missing field `project_id`"},
      {R"(["git_diff",")" + id + R"(",null,"a"])", with_project("git_diff", R"(,"path":"a","staged":false)")},
      {R"(["git_diff",")" + id + R"(","a"])",
       "refused: invalid length 2, expected struct variant ClientMessage::GitDiff with 4 elements"},
      {with_project("git_commit", R"(,"message":"","amend":false)"), with_project("git_commit", R"(,"message":"")")},
      {with_project("git_commit", R"(,"message":"m","amend":1)"), "refused: invalid type: integer `1`, expected a boolean"},
      {R"(["git_push"])", "refused: invalid length 0, expected struct variant ClientMessage::GitPush with 2 elements"},
      {R"(["git_push",")" + id + R"("])", with_project("git_push")},
      {with_project("git_stage", R"(,"paths":[])"), ""},
      {with_project("git_stage", R"(,"paths":"a")"), "refused: invalid type: string \"a\", expected a sequence"},
      {R"(["git_stage",")" + id + R"("])",
       "refused: invalid length 2, expected struct variant ClientMessage::GitStage with 3 elements"},
      {with_project("git_unstage", R"(,"repo":"a","repo":"b","paths":[])"), "refused: duplicate field `repo`"},
  });
}

// The log request has the array order request_id, project_id, repo, filter, skip, limit, with repo
// and filter optional. Two elements therefore fail at 4, where skip belongs, and five fail at 5,
// where limit belongs.
TEST(FileRequests, GitHistoryAndRefOperations) {
  const std::string id(kId);
  // Ends with the closing quote of the project id and no brace, so a case adds its members and
  // closes the object, or adds a lone brace to test the missing fields.
  const std::string log = R"({"type":"git_log","request_id":"r","project_id":")" + id + "\"";
  // A missing filter becomes an empty object in the written form, yet null is refused. 4294967296
  // is 2 to the power 32, one more than a u32 can hold. The two "missing field `op`" results have
  // different causes: in the first the request has no op member, in the second the op object is
  // there but lacks its own op tag. A bare "abort" string is refused because the operation must be
  // a tagged record.
  expect_cases({
      {log + R"(,"skip":0,"limit":0})", log + R"(,"filter":{},"skip":0,"limit":0})"},
      {log + R"(,"filter":null,"skip":0,"limit":0})", "refused: invalid type: null, expected struct GitLogFilter"},
      {log + "}", "refused: missing field `skip`"},
      {log + R"(,"skip":0,"limit":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {R"(["git_log","r",")" + id + R"("])",
       "refused: invalid length 4, expected struct variant ClientMessage::GitLog with 6 elements"},
      {R"(["git_log","r",")" + id + R"(",null,{},0])",
       "refused: invalid length 5, expected struct variant ClientMessage::GitLog with 6 elements"},
      {R"(["git_refs","r",")" + id + R"("])", R"({"type":"git_refs","request_id":"r","project_id":")" + id + R"("})"},
      {R"({"type":"git_list_repos","request_id":7,"project_id":")" + id + R"("})",
       "refused: invalid type: integer `7`, expected a string"},
      {R"(["git_commit_details","r",")" + id + R"("])",
       "refused: invalid length 3, expected struct variant ClientMessage::GitCommitDetails with 4 elements"},
      {R"({"type":"git_commit_diff","request_id":"r","project_id":")" + id + R"(","hash":null})",
       "refused: invalid type: null, expected a string"},
      {with_project("git_ref_operation"), "refused: missing field `op`"},
      {with_project("git_ref_operation", R"(,"op":{"rev":"x"})"), "refused: missing field `op`"},
      {with_project("git_ref_operation", R"(,"op":"abort")"),
       "refused: invalid type: string \"abort\", expected internally tagged enum GitRefOp"},
      {with_project("git_ref_operation", R"(,"op":{"op":"abort"})"), ""},
  });
}

// Optional fields are written in different ways here too: an absent path in the listing becomes
// null, while a null base_sha256 is dropped from the written form. force is written as false when
// it was not sent.
TEST(FileRequests, ProjectFilesAndWorktrees) {
  const std::string id(kId);
  // A repeated base_sha256 is refused even though its first value was null, so null still counts
  // as the field having been given. Arrays that are too long report how many elements were sent, 4
  // against 3 for the directory request; arrays that are too short report the position that is
  // missing, 4 of 5 for the file chunk without its length.
  expect_cases({
      {with_project("list_project_files"), with_project("list_project_files", R"(,"path":null)")},
      {with_project("list_project_files", R"(,"path":"")"), ""},
      {with_project("read_project_file", R"(,"path":null)"), "refused: invalid type: null, expected a string"},
      {R"(["read_project_file_chunk","r",")" + id + R"(","a",0])",
       "refused: invalid length 4, expected struct variant ClientMessage::ReadProjectFileChunk with 5 elements"},
      {R"({"type":"read_project_file_chunk","request_id":"r","project_id":")" + id +
           R"(","path":"a","offset":-1,"len":0})",
       "refused: invalid value: integer `-1`, expected u64"},
      {with_project("write_project_file", R"(,"path":"a","content":"","base_sha256":null)"),
       with_project("write_project_file", R"(,"path":"a","content":"")")},
      {with_project("write_project_file", R"(,"path":"a","content":"","base_sha256":null,"base_sha256":"x")"),
       "refused: duplicate field `base_sha256`"},
      {R"(["create_project_directory",")" + id + R"(","d","r","x"])",
       "refused: invalid length 4, expected 3 elements in sequence"},
      {R"(["watch_project_files",")" + id + R"(",1])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"(["create_worktree",")" + id + R"(","x"])", with_project("create_worktree", R"(,"short_desc":"x")")},
      {with_project("remove_worktree", R"(,"path":"w")"), with_project("remove_worktree", R"(,"path":"w","force":false)")},
      {with_project("remove_worktree", R"(,"path":"w","force":null)"), "refused: invalid type: null, expected a boolean"},
  });
}

// Checks that chunk data must be standard base64 with its padding in place, and that the errors
// give the byte value and offset of the offending symbol.
TEST(FileRequests, Base64Windows) {
  // Stops right after the data key, so each case supplies the whole JSON value, quotes included.
  // That is what lets one case pass an array instead of a string.
  const std::string head = R"({"type":"fs_upload_chunk","request_id":"r","upload_id":")" + std::string(kId) +
                           R"(","path":"/a","offset":0,"data":)";
  // last is fixed as true here, so the case with last set to 0 has to spell out its own request.
  const std::string tail = R"(,"last":true,"node_id":null})";
  // "AAEC" is three bytes, 0, 1 and 2, and needs no padding; "AA" lacks its "==". The \n is a JSON
  // escape, so the decoder sees a line feed, byte 10, at offset 4. In "AB==" the B carries the
  // value 1, whose low bits fall outside the single decoded byte and must be zero, so symbol 66 is
  // refused. "-" is byte 45 and belongs to the URL-safe alphabet, not this one.
  expect_cases({
      {head + R"("")" + tail, ""},
      {head + R"("AAEC")" + tail, ""},
      {head + R"("AA==")" + tail, ""},
      {head + R"("AA")" + tail, "refused: Invalid padding"},
      {head + R"("AAAA\nAAA")" + tail, "refused: Invalid symbol 10, offset 4."},
      {head + R"("AB==")" + tail, "refused: Invalid last symbol 66, offset 1."},
      {head + R"("-_==")" + tail, "refused: Invalid symbol 45, offset 0."},
      {head + "[1,2]" + tail, "refused: invalid type: sequence, expected a string"},
      {R"({"type":"fs_upload_chunk","request_id":"r","upload_id":")" + std::string(kId) +
           R"(","path":"/a","offset":0,"data":"","last":0})",
       "refused: invalid type: integer `0`, expected a boolean"},
      {R"(["fs_upload_chunk","r",")" + std::string(kId) + R"(","/a",0,""])",
       "refused: invalid length 5, expected struct variant ClientMessage::FsUploadChunk with 7 elements"},
  });
}

// A node id is text in the notes requests, where "n" is accepted, but a UUID in fs_write_text,
// where the same "n" is refused. Moving a field type from one group to the other would break
// clients that send such names.
TEST(FileRequests, NotesAndNodeFiles) {
  // ["set_folder_color","f","r"] puts "r" in the optional color, so request_id at 2 is missing.
  // The settings request has 14 fields: "v" alone fails at 2, since name at 1 has a default and
  // enabled does not. Text such as name, user and prefix defaults to "", while the two keys
  // default to null. A null name is refused as soon as it is read, before the absent required
  // fields are noticed. fs_search can stop after regex, because file_mask and node_id are
  // optional.
  expect_cases({
      {R"(["list_vaults"])", R"({"type":"list_vaults","node_id":null})"},
      {R"(["list_vaults","a","b"])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"(["list_notes","n"])", R"({"type":"list_notes","node_id":"n","vault_id":null})"},
      {R"({"type":"set_folder_color","path":"f","request_id":"r"})",
       R"({"type":"set_folder_color","path":"f","color":null,"request_id":"r","node_id":null,"vault_id":null})"},
      {R"(["set_folder_color","f","r"])",
       "refused: invalid length 2, expected struct variant ClientMessage::SetFolderColor with 5 elements"},
      {R"(["create_note","a"])", "refused: invalid length 1, expected struct variant ClientMessage::CreateNote with 4 elements"},
      {R"(["create_folder","a"])",
       "refused: invalid length 1, expected struct variant ClientMessage::CreateFolder with 4 elements"},
      {R"({"type":"rename_note","request_id":"r"})", "refused: missing field `from`"},
      {R"({"type":"read_note_chunk","request_id":"r","path":"a","offset":0,"len":1,"node_id":5})",
       "refused: invalid type: integer `5`, expected a string"},
      {R"(["read_note_chunk","r","a",0,1,null,null,null])", "refused: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"write_note","path":"a","content":""})",
       R"({"type":"write_note","path":"a","content":"","node_id":null,"vault_id":null})"},
      {R"({"type":"sync_notes","direction":"sideways"})",
       "refused: unknown variant `sideways`, expected one of `pull`, `push`, `both`"},
      {R"(["sync_notes"])", "refused: invalid length 0, expected struct variant ClientMessage::SyncNotes with 3 elements"},
      {R"(["get_notes_settings",null,null,null])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"set_open_router_settings"})", R"({"type":"set_open_router_settings","api_key":null})"},
      {R"(["set_notes_settings","v"])",
       "refused: invalid length 2, expected struct variant ClientMessage::SetNotesSettings with 14 elements"},
      {R"({"type":"set_notes_settings","vault_id":"v","enabled":true,"local_dir":"d","bucket":"b","endpoint":"e",)"
       R"("region":"r","sync_interval_secs":0})",
       R"({"type":"set_notes_settings","vault_id":"v","name":"","enabled":true,"local_dir":"d","user":"","bucket":"b",)"
       R"("prefix":"","endpoint":"e","region":"r","access_key":null,"secret_key":null,"sync_interval_secs":0,"nodes":[],)"
       R"("node_id":null})"},
      {R"({"type":"set_notes_settings","vault_id":"v","name":null})", "refused: invalid type: null, expected a string"},
      {R"({"type":"fs_list"})", R"({"type":"fs_list","path":null,"node_id":null})"},
      {R"(["fs_list",null,null,null])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"(["fs_tree"])", "refused: invalid length 0, expected struct variant ClientMessage::FsTree with 2 elements"},
      {R"(["fs_search","r","/","q",false,false,false])",
       R"({"type":"fs_search","request_id":"r","path":"/","query":"q","case_sensitive":false,"whole_word":false,)"
       R"("regex":false,"file_mask":null,"node_id":null})"},
      {R"(["fs_search","r","/","q",false,false])",
       "refused: invalid length 5, expected struct variant ClientMessage::FsSearch with 8 elements"},
      {R"({"type":"fs_read_chunk","request_id":"r","path":"/a","offset":0,"len":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"fs_write_text","path":"/a","content":"x","node_id":"n"})",
       "refused: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["fs_delete","/a","r",null,null])", "refused: invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(FileRequests, DebugFormsHideStorageAndModelKeys) {
  EXPECT_EQ(debug_of(R"({"type":"set_open_router_settings","api_key":"s3cret"})"),
            "SetOpenRouterSettings { api_key: Some(<redacted>) }");
  // Both storage keys are given, so the debug text has two values to hide. The request is also
  // otherwise complete, as a refused one would have no debug form to examine.
  const std::string notes = debug_of(
      R"({"type":"set_notes_settings","vault_id":"v","enabled":true,"local_dir":"d","bucket":"b","endpoint":"e",)"
      R"("region":"r","access_key":"AKID","secret_key":"s3cret","sync_interval_secs":0})");
  // Only the part with the two keys is compared, so changes to other settings fields do not break
  // this test. The full text is printed on failure.
  EXPECT_NE(notes.find("access_key: Some(<redacted>), secret_key: Some(<redacted>)"), std::string::npos) << notes;
  // The two searches for raw values back up the check above: it would still pass if a key were
  // hidden in its own field but printed again elsewhere.
  EXPECT_EQ(notes.find("s3cret"), std::string::npos);
  EXPECT_EQ(notes.find("AKID"), std::string::npos);
  // Chunk data is not hidden and prints as decoded bytes: "AAEC" gives 0, 1, 2 and "/w==" gives
  // 255, as "/" and "w" stand for 63 and 48. The upload id prints without quotes, unlike the text
  // request_id.
  EXPECT_EQ(debug_of(R"({"type":"stage_upload_chunk","request_id":"r","upload_id":")" + std::string(kId) +
                     R"(","offset":0,"data":"AAEC/w==","last":true})"),
            "StageUploadChunk { request_id: \"r\", upload_id: " + std::string(kId) +
                ", offset: 0, data: [0, 1, 2, 255], last: true }");
  // A request without fields prints as its bare name, with no braces.
  EXPECT_EQ(debug_of(R"({"type":"get_open_router_settings"})"), "GetOpenRouterSettings");
}

}  // namespace
}  // namespace wendro::clientmsgtest
