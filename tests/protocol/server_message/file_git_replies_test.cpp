// The replies about uploads, session and project files, git, worktrees, agent run events and a
// node's file system: the keys left out or written when absent, what the defaulted fields fill
// in, byte contents as Base64, and the readers' refusals with their exact texts.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Sends reply texts through the readers and compares the outcome with exact strings: accepted
// texts with the JSON written back, refused ones with the reader's message. The tests come in
// pairs, one table of written forms and one of refusals, for file, git and node file system
// replies, and end with debug texts. In the tables $1 and $2 stand for sample UUIDs. kStatus is
// the open start of a git status object; a case that uses it must add the remaining keys and the
// closing brace.
const std::string kStatus = R"({"type":"git_status_result","project_id":"$1",)";

// The same UUID is given in upper case, in braces, as a urn and as 32 bare digits, and is written
// with hyphens in lower case for each. That holds for fields that are UUIDs; a request_id is plain
// text, so even an empty one is kept.
TEST(FileReplies, WrittenForms) {
  // AQ==, AQI= and AQID are one, two and three bytes, which covers both amounts of padding and
  // none. A hash is text that the reader does not check: "" and "not hex" both pass. A record
  // inside an array may itself be an array: [[],false] gives the change batch its paths and its
  // truncated flag.
  expect_reply_rewrites({
      // A plain-string request id is echoed whatever it looks like; a UUID is written lower case.
      {R"({"type":"upload_chunk_staged","request_id":"$2","upload_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"type":"upload_chunk_staged","request_id":"$2","upload_id":"$1"})"},
      {R"(["upload_chunk_staged","","{67e55044-10b1-426f-9247-bb680e5fe0c8}"])",
       R"({"type":"upload_chunk_staged","request_id":"","upload_id":"$1"})"},
      {R"(["session_file_saved","urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","r","/a"])",
       R"({"type":"session_file_saved","session_id":"$1","request_id":"r","path":"/a"})"},
      {R"({"type":"session_activity","session_id":"67e5504410b1426f9247bb680e5fe0c8","request_id":"r","processes":[]})",
       R"({"type":"session_activity","session_id":"$1","request_id":"r","processes":[]})"},
      // Bytes of length 0 to 3 as Base64, never as numbers.
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":5,"total_size":5,"eof":true})",
       R"({"type":"project_file_chunk","request_id":"r","data":"","offset":5,"total_size":5,"eof":true})"},
      {R"({"type":"project_file_binary","project_id":"$1","path":"p","data":"AQ==","mime":"m","sha256":""})",
       R"({"type":"project_file_binary","project_id":"$1","path":"p","data":"AQ==","mime":"m","sha256":""})"},
      {R"({"type":"fs_binary_content","node_id":"n","path":"p","data":"AQI=","mime":"m","sha256":""})",
       R"({"type":"fs_binary_content","node_id":"n","path":"p","data":"AQI=","mime":"m","sha256":""})"},
      {R"(["fs_chunk","r","n","AQID",0,3,true])",
       R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"AQID","offset":0,"total_size":3,"eof":true})"},
      {R"({"type":"project_file_list","project_id":"$1","path":"","entries":[]})",
       R"({"type":"project_file_list","project_id":"$1","path":"","entries":[]})"},
      {R"({"type":"project_file_write_conflict","project_id":"$1","path":"a","current_sha256":""})",
       R"({"type":"project_file_write_conflict","project_id":"$1","path":"a","current_sha256":""})"},
      {R"({"type":"project_file_saved","project_id":"$1","path":"a","sha256":"not hex"})",
       R"({"type":"project_file_saved","project_id":"$1","path":"a","sha256":"not hex"})"},
      {R"(["project_files_changed","$1",[[],false]])",
       R"({"type":"project_files_changed","project_id":"$1","changes":{"paths":[],"truncated":false}})"},
  });
}

// Numbers and booleans are not converted. An offset of 1.0 is refused though it is whole, and
// neither 1 nor "true" counts as a boolean. A size of 18446744073709551616 is 2^64, one more than
// u64 holds; it arrives as a floating-point number, so the refusal speaks of its type, while -1 is
// still an integer and is refused for its value.
TEST(FileReplies, Refusals) {
  // Puts `data` last, after valid values for the other fields, so that the contents alone decide
  // the outcome. A case adds the value and the closing brace.
  const std::string chunk = R"({"type":"project_file_chunk","request_id":"r","offset":0,"total_size":1,"eof":false,"data":)";
  // These texts have no "refused: " prefix, just the reader's message. In the Base64 cases symbols
  // are named by character code and offset from 0. In AR== the R stands for 17, binary 010001; the
  // first byte takes its top two bits and the other four, 0001, should be zero, so symbol 82 at
  // offset 1 is refused. AQ== passes because Q is 16, which leaves 0000. The \n in the JSON text
  // is a real line feed, symbol 10.
  expect_reply_refusals({
      {R"({"type":"upload_chunk_staged","request_id":"r","upload_id":"abc"})",
       "UUID parsing failed: invalid length: found 3"},
      {R"({"type":"upload_chunk_staged","request_id":5,"upload_id":"$1"})", "invalid type: integer `5`, expected a string"},
      {R"(["upload_chunk_error","r","$1"])",
       "invalid length 2, expected struct variant ServerMessage::UploadChunkError with 3 elements"},
      {R"({"type":"session_file_saved","session_id":"$1","request_id":"r"})", "missing field `path`"},
      {R"({"type":"session_activity","session_id":"$1","request_id":"r"})", "missing field `processes`"},
      {R"({"type":"session_activity","session_id":"$1","request_id":"r","processes":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"session_activity","session_id":"$1","request_id":"r","processes":[{"command":"sh"}]})",
       "missing field `agent_started`"},
      // Strict Base64: padding, stray bits, characters outside the standard alphabet, no arrays.
      {chunk + R"("AQ"})", "Invalid padding"},
      {chunk + R"("AR=="})", "Invalid last symbol 82, offset 1."},
      {chunk + R"("AQ=\n"})", "Invalid symbol 10, offset 3."},
      {chunk + R"("A Q=="})", "Invalid symbol 32, offset 1."},
      {chunk + R"("-_8="})", "Invalid symbol 45, offset 0."},
      {chunk + R"([1,2,3]})", "invalid type: sequence, expected a string"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":-1,"total_size":1,"eof":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":1.0,"total_size":1,"eof":false})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":18446744073709551616,"eof":false})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":1,"eof":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":1,"eof":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":1,"eof":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"project_file_list","project_id":"$1","path":"p"})", "missing field `entries`"},
      {R"({"type":"project_file_error","project_id":"$1","message":"m"})", "missing field `path`"},
      {R"({"type":"project_file_error","project_id":"$1","path":null,"message":"m"})",
       "invalid type: null, expected a string"},
      {R"(["project_file_chunk_error","r"])",
       "invalid length 1, expected struct variant ServerMessage::ProjectFileChunkError with 2 elements"},
      {R"({"type":"project_fs_action_error","project_id":"$1","message":"m"})", "missing field `request_id`"},
      {R"({"type":"project_files_changed","project_id":"x","changes":{"paths":[],"truncated":false}})",
       "UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"type":"project_files_changed","project_id":5,"changes":{"paths":[],"truncated":false}})",
       "invalid type: integer `5`, expected a formatted UUID string"},
      {R"(["project_files_changed","$1"])",
       "invalid length 1, expected struct variant ServerMessage::ProjectFilesChanged with 2 elements"},
      {R"(["project_files_changed","$1",[[]]])",
       "invalid length 1, expected struct FileChangeBatch with 2 elements"},
  });
}

// Absent and null repo, branch and upstream read the same and are left out again, while `ahead`
// and `behind` are written even when they are 0. Other replies differ: the repository list always
// writes `truncated`, a refs snapshot writes its empty lists, and a result event writes an empty
// summary and a null raw.
TEST(GitReplies, WrittenForms) {
  // The array form of the status gives ten of its eleven values, so `ignored` is empty and not
  // written. Its `ahead` of 4294967295 is 2^32 - 1, the largest u32. An action may also come as a
  // map with one key and a null value, {"abort":null}, and is written as the plain string. Unknown
  // keys are skipped with whatever they hold, here a list with an object in it.
  expect_reply_rewrites({
      // A clean folder that is no repository: the lists are written, `ignored` and the absent
      // texts are not, and the counts take their defaults.
      {kStatus + R"("is_repo":false,"staged":[],"unstaged":[],"untracked":[]})",
       kStatus + R"("is_repo":false,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[]})"},
      {kStatus + R"("repo":null,"is_repo":true,"branch":null,"upstream":null,"staged":[],"unstaged":[],)"
                 R"("untracked":[],"ignored":[]})",
       kStatus + R"("is_repo":true,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[]})"},
      {R"(["git_status_result","$1",null,true,"main",null,4294967295,0,[],[],["n"]])",
       kStatus + R"("is_repo":true,"branch":"main","ahead":4294967295,"behind":0,"staged":[],"unstaged":[],)"
                 R"("untracked":["n"]})"},
      {R"({"type":"git_diff_result","project_id":"$1","repo":null,"path":"a","staged":false,"patch":""})",
       R"({"type":"git_diff_result","project_id":"$1","path":"a","staged":false,"patch":""})"},
      {R"({"type":"git_error","project_id":"$1","message":"m","extra":[1,2,{"x":null}]})",
       R"({"type":"git_error","project_id":"$1","message":"m"})"},
      {R"({"type":"git_action_result","project_id":"$1","action":"cherry_pick","message":"m"})",
       R"({"type":"git_action_result","project_id":"$1","action":"cherry_pick","message":"m"})"},
      {R"({"type":"git_action_error","project_id":"$1","action":{"abort":null},"message":"nothing to abort"})",
       R"({"type":"git_action_error","project_id":"$1","action":"abort","message":"nothing to abort"})"},
      {R"(["git_repos_result","r","$1",[""]])",
       R"({"type":"git_repos_result","request_id":"r","project_id":"$1","repos":[""],"truncated":false})"},
      {R"({"type":"git_commit_diff_result","request_id":"r","project_id":"$1","hash":"h","path":null,"patch":"p"})",
       R"({"type":"git_commit_diff_result","request_id":"r","project_id":"$1","hash":"h","patch":"p"})"},
      {R"({"type":"git_refs_result","request_id":"r","project_id":"$1","snapshot":{"is_repo":false}})",
       R"({"type":"git_refs_result","request_id":"r","project_id":"$1","snapshot":{"is_repo":false,"refs":[],)"
       R"("remotes":[]}})"},
      {R"({"type":"worktree_list","project_id":"$1","worktrees":[]})",
       R"({"type":"worktree_list","project_id":"$1","worktrees":[]})"},
      {R"({"type":"agent_event","run_id":"$1","event":{"type":"result","success":true}})",
       R"({"type":"agent_event","run_id":"$1","event":{"type":"result","success":true,"summary":"","raw":null}})"},
  });
}

// In the status array staged is at position 7, after project_id, repo, is_repo, branch, upstream,
// ahead and behind. Three values therefore report length 7, because the four after them have
// defaults. For git_action_error one value and two values both report 2: the second value is the
// optional repo, and action at position 2 is missing either way.
TEST(GitReplies, Refusals) {
  // A default stands in for a missing key, not for null: `ahead`, `ignored` and `truncated` are
  // refused as null although they may be left out. 4294967296 is 2^32, one more than u32 holds.
  // Names match exactly, so "Message" is an unknown key that leaves `message` missing, and neither
  // "Commit" nor "cherry-pick" is an action. Adding an action changes the two expected lists,
  // which give the names in order.
  expect_reply_refusals({
      {kStatus + R"("is_repo":false,"staged":[],"unstaged":[]})", "missing field `untracked`"},
      {R"({"type":"git_status_result"})", "missing field `project_id`"},
      {kStatus + R"("is_repo":true,"ahead":4294967296,"staged":[],"unstaged":[],"untracked":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {kStatus + R"("is_repo":true,"behind":-1,"staged":[],"unstaged":[],"untracked":[]})",
       "invalid value: integer `-1`, expected u32"},
      {kStatus + R"("is_repo":true,"ahead":1.0,"staged":[],"unstaged":[],"untracked":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {kStatus + R"("is_repo":true,"ahead":null,"staged":[],"unstaged":[],"untracked":[]})",
       "invalid type: null, expected u32"},
      {kStatus + R"("is_repo":true,"staged":[],"unstaged":[],"untracked":[],"ignored":null})",
       "invalid type: null, expected a sequence"},
      {kStatus + R"("is_repo":1,"staged":[],"unstaged":[],"untracked":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {kStatus + R"("is_repo":"true","staged":[],"unstaged":[],"untracked":[]})",
       "invalid type: string \"true\", expected a boolean"},
      {kStatus + R"("repo":null,"repo":"x","is_repo":true,"staged":[],"unstaged":[],"untracked":[]})",
       "duplicate field `repo`"},
      {kStatus + R"("is_repo":true,"staged":[{"path":"a"}],"unstaged":[],"untracked":[]})", "missing field `status`"},
      // Array form: the defaulted fields that are passed over leave the count at the position of
      // the next required one.
      {R"(["git_status_result"])",
       "invalid length 0, expected struct variant ServerMessage::GitStatusResult with 11 elements"},
      {R"(["git_status_result","$1"])",
       "invalid length 2, expected struct variant ServerMessage::GitStatusResult with 11 elements"},
      {R"(["git_status_result","$1",null,true])",
       "invalid length 7, expected struct variant ServerMessage::GitStatusResult with 11 elements"},
      {R"(["git_status_result","$1",null,true,null,null,0,0,[],[]])",
       "invalid length 9, expected struct variant ServerMessage::GitStatusResult with 11 elements"},
      {R"(["git_status_result","$1",null,true,null,null,0,0,[],[],[],[],1])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"(["git_diff_result","$1",null,"p",true])",
       "invalid length 4, expected struct variant ServerMessage::GitDiffResult with 5 elements"},
      {R"(["git_diff_result","$1"])",
       "invalid length 2, expected struct variant ServerMessage::GitDiffResult with 5 elements"},
      {R"({"type":"git_diff_result","project_id":"$1","path":"p","staged":null,"patch":""})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"git_error","project_id":"$1","repo":5,"message":"m"})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"git_error","project_id":"$1","Message":"m"})", "missing field `message`"},
      {R"({"type":"git_error","project_id":"$1","message":"m","message":"m"})", "duplicate field `message`"},
      // A wrong value fails where it stands, before the absent fields are looked for.
      {R"({"type":"git_error","repo":[]})", "invalid type: sequence, expected a string"},
      {R"({"type":"git_error"})", "missing field `project_id`"},
      {R"(["git_error"])", "invalid length 0, expected struct variant ServerMessage::GitError with 3 elements"},
      {R"(["git_error","$1"])", "invalid length 2, expected struct variant ServerMessage::GitError with 3 elements"},
      {R"(["git_error","$1",null,"m",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"git_error","project_id":5,"message":"m"})",
       "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"type":"git_action_result","project_id":"$1","action":"cherry-pick","message":"m"})",
       "unknown variant `cherry-pick`, expected one of `commit`, `push`, `pull`, `stage`, `unstage`, `checkout`, "
       "`branch`, `tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
      {R"({"type":"git_action_result","project_id":"$1","action":"Commit","message":"m"})",
       "unknown variant `Commit`, expected one of `commit`, `push`, `pull`, `stage`, `unstage`, `checkout`, "
       "`branch`, `tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
      {R"({"type":"git_action_result","project_id":"$1","message":"m"})", "missing field `action`"},
      {R"({"type":"git_action_result","project_id":"$1","action":{},"message":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"(["git_action_error","$1","s"])",
       "invalid length 2, expected struct variant ServerMessage::GitActionError with 4 elements"},
      {R"(["git_action_error","$1"])",
       "invalid length 2, expected struct variant ServerMessage::GitActionError with 4 elements"},
      {R"({"type":"git_repos_result","request_id":"r","project_id":"$1","repos":[],"truncated":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"git_log_result","request_id":"r","project_id":"$1","commits":[]})", "missing field `has_more`"},
      {R"(["git_log_result"])", "invalid length 0, expected struct variant ServerMessage::GitLogResult with 4 elements"},
      {R"({"type":"git_log_result","request_id":"r","project_id":"$1","commits":[{"hash":"h"}],"has_more":false})",
       "missing field `author_name`"},
      {R"(["git_refs_result","r","$1"])",
       "invalid length 2, expected struct variant ServerMessage::GitRefsResult with 3 elements"},
      {R"(["git_commit_diff_result","r","$1","h"])",
       "invalid length 4, expected struct variant ServerMessage::GitCommitDiffResult with 5 elements"},
      {R"({"type":"git_history_error","request_id":7,"project_id":"$1","message":"m"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"worktree_list","project_id":"$1","worktrees":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"worktree_created","worktree":null})", "invalid type: null, expected struct WorktreeInfo"},
      {R"({"type":"worktree_created"})", "missing field `worktree`"},
      {R"({"type":"worktree_removed","project_id":"$1"})", "missing field `path`"},
      // The event's own reader refuses it, although `run_id` was read.
      {R"({"type":"agent_event","run_id":"$1","event":{"type":"progress"}})",
       "unknown variant `progress`, expected one of `init`, `tool_call_started`, `tool_call_finished`, "
       "`text_delta`, `reasoning`, `stderr`, `result`, `error`"},
      {R"({"type":"agent_event","run_id":"$1","event":null})",
       "invalid type: null, expected internally tagged enum AgentEvent"},
  });
}

// A node_id is plain text here, unlike a project_id: "n" is accepted, and a value that looks like
// a UUID is kept as it is. Keys may come in any order, even with "type" last, and are written in
// declaration order.
TEST(NodeFsReplies, WrittenForms) {
  // Arrays may stop before their trailing optional values: a listing with four of five, a tree
  // with three of four and a search with six of seven. What is then written differs by kind, since
  // the listing and the tree drop the absent value and the search writes its error as null. To
  // show a parent the array must give it third, before the entries; null there means none.
  expect_reply_rewrites({
      // Listings write `truncated` only when true and leave out an absent parent.
      {R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[],"truncated":false})",
       R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[]})"},
      {R"(["fs_list_result","n","/",null,[]])", R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[]})"},
      {R"(["fs_list_result","n","/a","/",[],true])",
       R"({"type":"fs_list_result","node_id":"n","path":"/a","parent":"/","entries":[],"truncated":true})"},
      {R"(["fs_tree_result","n","/",[]])", R"({"type":"fs_tree_result","node_id":"n","path":"/","files":[]})"},
      // A search always writes `truncated`, and `error` as null when the search ran.
      {R"({"type":"fs_search_result","request_id":"r","node_id":"n","path":"/","hits":[],"files_searched":0,)"
       R"("truncated":false})",
       R"({"type":"fs_search_result","request_id":"r","node_id":"n","path":"/","hits":[],"files_searched":0,)"
       R"("truncated":false,"error":null})"},
      {R"(["fs_search_result","r","n","/",[],0,false])",
       R"({"type":"fs_search_result","request_id":"r","node_id":"n","path":"/","hits":[],"files_searched":0,)"
       R"("truncated":false,"error":null})"},
      {R"({"type":"fs_chunk","request_id":"r","node_id":"$1","data":"","offset":7,"total_size":7,"eof":true})",
       R"({"type":"fs_chunk","request_id":"r","node_id":"$1","data":"","offset":7,"total_size":7,"eof":true})"},
      {R"({"type":"fs_text_content","node_id":"n","path":"/a","content":"","sha256":"x"})",
       R"({"type":"fs_text_content","node_id":"n","path":"/a","content":"","sha256":"x"})"},
      {R"({"message":"m","path":"/a","extra":{"x":[1]},"node_id":"n","type":"fs_error"})",
       R"({"type":"fs_error","node_id":"n","path":"/a","message":"m"})"},
      {R"(["fs_action_result","n","r","/p"])",
       R"({"type":"fs_action_result","node_id":"n","request_id":"r","path":"/p"})"},
      {R"({"type":"fs_saved","node_id":"n","path":"","sha256":""})",
       R"({"type":"fs_saved","node_id":"n","path":"","sha256":""})"},
  });
}

// Checks that the readers of node replies are as strict as those of project files: Base64 needs
// its padding, sizes must be whole numbers in range, and text fields take neither null nor
// numbers.
TEST(NodeFsReplies, Refusals) {
  // Ends after the hits, with a comma, so a case begins at files_searched and closes the object.
  const std::string search = R"({"type":"fs_search_result","request_id":"r","node_id":"n","path":"/","hits":[],)";
  // A listing array of two values and one of three both report 3, the position of the required
  // entries, because the parent before them is optional. A key given twice is refused even when
  // both values are equal, as with the path of fs_saved. The archive_id is a UUID, so "zip-1"
  // fails at its first character, while the node_id beside it takes the text "n".
  expect_reply_refusals({
      {R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[],"truncated":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"fs_list_result","node_id":5,"path":"/","entries":[]})", "invalid type: integer `5`, expected a string"},
      {R"(["fs_list_result","n","/"])",
       "invalid length 3, expected struct variant ServerMessage::FsListResult with 5 elements"},
      {R"(["fs_list_result","n","/",null])",
       "invalid length 3, expected struct variant ServerMessage::FsListResult with 5 elements"},
      {R"(["fs_list_result","n","/",null,[],false,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"fs_list_result","node_id":"n","path":"/","entries":{}})", "invalid type: map, expected a sequence"},
      {R"(["fs_tree_result","n","/"])",
       "invalid length 2, expected struct variant ServerMessage::FsTreeResult with 4 elements"},
      {R"({"type":"fs_tree_result","node_id":"n","path":"/","files":[{"path":"a"}]})", "missing field `size`"},
      {search + R"("files_searched":0})", "missing field `truncated`"},
      {R"(["fs_search_result","r","n","/",[],0])",
       "invalid length 5, expected struct variant ServerMessage::FsSearchResult with 7 elements"},
      {search + R"("files_searched":4294967296,"truncated":false})", "invalid value: integer `4294967296`, expected u32"},
      {search + R"("files_searched":-1,"truncated":false})", "invalid value: integer `-1`, expected u32"},
      {search + R"("files_searched":3.0,"truncated":false})", "invalid type: floating point `3.0`, expected u32"},
      {search + R"("files_searched":0,"truncated":false,"error":5})", "invalid type: integer `5`, expected a string"},
      {R"(["fs_chunk","r","n","",0,0])", "invalid length 5, expected struct variant ServerMessage::FsChunk with 6 elements"},
      {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"AQ","offset":0,"total_size":0,"eof":true})",
       "Invalid padding"},
      {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":[1],"offset":0,"total_size":0,"eof":true})",
       "invalid type: sequence, expected a string"},
      {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":1.5,"total_size":0,"eof":true})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":0,"total_size":0})", "missing field `eof`"},
      {R"(["archive_ready","r","n","$1",1])",
       "invalid length 4, expected struct variant ServerMessage::ArchiveReady with 5 elements"},
      {R"({"type":"archive_ready","request_id":"r","node_id":"n","archive_id":"zip-1","total_size":1,"file_count":1})",
       "UUID parsing failed: invalid character: found `z` at 0"},
      {R"({"type":"archive_ready","request_id":"r","node_id":"n","archive_id":"$1","total_size":1})",
       "missing field `file_count`"},
      {R"(["archive_error","r"])", "invalid length 1, expected struct variant ServerMessage::ArchiveError with 2 elements"},
      {R"(["fs_chunk_error","r","n"])",
       "invalid length 2, expected struct variant ServerMessage::FsChunkError with 3 elements"},
      {R"({"type":"fs_binary_content","node_id":"n","path":"/a","data":"","sha256":"x"})", "missing field `mime`"},
      {R"({"type":"fs_text_content","node_id":"n","path":"/a","content":null,"sha256":"x"})",
       "invalid type: null, expected a string"},
      {R"({"type":"fs_error","message":"m"})", "missing field `node_id`"},
      {R"({"type":"fs_saved","node_id":"n","path":"a","path":"a","sha256":"x"})", "duplicate field `path`"},
      {R"({"type":"fs_error","node_id":"n","path":null,"message":"m"})", "invalid type: null, expected a string"},
      {R"(["fs_action_error","n","r"])",
       "invalid length 2, expected struct variant ServerMessage::FsActionError with 3 elements"},
      {R"(["fs_action_error","n","r","m","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"fs_write_conflict","node_id":"n","path":"/a"})", "missing field `current_sha256`"},
  });
}

// Byte contents print every byte as a decimal list; absent values print, although the JSON
// form leaves them out.
TEST(FileReplies, DebugForms) {
  // The three decimal numbers are what the Base64 text AQID decodes to, so this also shows that
  // the contents are held as bytes and not as the text received.
  EXPECT_EQ(reply_debug(R"(["fs_chunk","r","n","AQID",0,3,true])"),
            "FsChunk { request_id: \"r\", node_id: \"n\", data: [1, 2, 3], offset: 0, total_size: 3, eof: true }");
  EXPECT_EQ(reply_debug(R"(["project_file_chunk","r","AQID",0,3,false])"),
            "ProjectFileChunk { request_id: \"r\", data: [1, 2, 3], offset: 0, total_size: 3, eof: false }");
  // The message goes through two layers of escaping: reading the JSON turns \" into a plain quote,
  // and the debug form escapes it again. Both sides pass through ids, so the UUID prints without
  // quotes and in the same form.
  EXPECT_EQ(reply_debug(ids(R"({"type":"git_error","project_id":"$1","message":"a \"b\""})")),
            ids("GitError { project_id: $1, repo: None, message: \"a \\\"b\\\"\" }"));
  // An absent parent prints as None and the defaulted truncated as false, although the written
  // listing has neither.
  EXPECT_EQ(reply_debug(R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[]})"),
            "FsListResult { node_id: \"n\", path: \"/\", parent: None, entries: [], truncated: false }");
  // The event's own "type" tag is not printed as a field; it has become the variant name
  // TextDelta, nested in the message that carries it.
  EXPECT_EQ(reply_debug(ids(R"({"type":"agent_event","run_id":"$1","event":{"type":"text_delta","text":"hi"}})")),
            ids("AgentEvent { run_id: $1, event: TextDelta { text: \"hi\" } }"));
}

}  // namespace
}  // namespace wendro::protocoltest
