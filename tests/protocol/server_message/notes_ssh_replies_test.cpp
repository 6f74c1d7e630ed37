// The replies about notes, vaults and their settings and synchronisation, the OpenRouter
// settings and SSH connections and credentials: `node_id` written as null or required, the
// keys left out when absent, the array forms of the optional fields, the readers' refusals,
// and that no secret a peer might send along is kept or shown.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The object is left open on purpose: the text stops after the `detail` value with no closing
// brace. A case either adds `}` to get the smallest complete message, or adds further keys and
// then the brace. Used without a suffix it is not valid JSON. `$1` marks a place for an id, since
// a literal such as `c1` in that field is refused as a malformed UUID.
const std::string kFailed = R"({"type":"ssh_connect_failed","node_id":"n","connection_id":"$1","reason":"unreachable","detail":"d")";

// Each row pairs a text to read with the text expected when the message is written again. Reading
// takes an object with a `type` key or an array whose first item is the type name and whose other
// items are the fields in declared order. Writing gives the object form alone, so
// `["note_content",null,"v","p","c","s"]` comes back with named keys. Where the two halves of a
// row are equal, the row shows that the written form can itself be read back unchanged.
TEST(NotesReplies, WrittenForms) {
  // Absence and zero must stay apart. The `note_list` array with five values and the one with a
  // sixth value of null both lose `last_sync_unix`, while a sixth value of 0 is written as
  // `"last_sync_unix":0`. An optional value can be dropped from the end of an array, but one in
  // the middle needs a null to hold its place, as in `note_error`. `api_key_source` differs from
  // these: it is written as null when absent. A direction may also come as a map with one key,
  // `{"push":null}` or `{"both":{}}`, and is written as the plain string.
  expect_reply_rewrites({
      // `node_id` is always written, as null when none is named.
      {R"({"type":"note_content","vault_id":"v","path":"p","content":"","sha256":"s"})",
       R"({"type":"note_content","node_id":null,"vault_id":"v","path":"p","content":"","sha256":"s"})"},
      {R"([ "note_content", null, "v", "p", "c", "s" ])",
       R"({"type":"note_content","node_id":null,"vault_id":"v","path":"p","content":"c","sha256":"s"})"},
      // The colours are written in key order, a folder named twice keeping its later colour;
      // an absent last synchronisation leaves its key out.
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{"b":"1","a":"2","b":"3"}})",
       R"({"type":"note_list","node_id":null,"vault_id":"v","vault_dir":"/v","entries":[],)"
       R"("folder_colors":{"a":"2","b":"3"}})"},
      {R"(["note_list","n","v","/v",[],{}])",
       R"({"type":"note_list","node_id":"n","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{}})"},
      {R"(["note_list","n","v","/v",[],{},null])",
       R"({"type":"note_list","node_id":"n","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{}})"},
      {R"(["note_list","n","v","/v",[],{},0])",
       R"({"type":"note_list","node_id":"n","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{},)"
       R"("last_sync_unix":0})"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"","mime":"m","sha256":"s"})",
       R"({"type":"note_binary","node_id":null,"vault_id":"v","path":"p","data":"","mime":"m","sha256":"s"})"},
      {R"({"type":"note_saved","node_id":null,"vault_id":"v","path":"p","sha256":"s"})",
       R"({"type":"note_saved","node_id":null,"vault_id":"v","path":"p","sha256":"s"})"},
      // An error names the vault, note and request only when known.
      {R"({"type":"note_error","message":"m"})", R"({"type":"note_error","node_id":null,"message":"m"})"},
      {R"(["note_error",null,null,"p",null,"m"])",
       R"({"type":"note_error","node_id":null,"path":"p","message":"m"})"},
      {R"({"type":"notes_settings_error","message":"m","vault_id":null})",
       R"({"type":"notes_settings_error","node_id":null,"message":"m"})"},
      {R"(["notes_settings_error","n","v","m"])",
       R"({"type":"notes_settings_error","node_id":"n","vault_id":"v","message":"m"})"},
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":[]})",
       R"({"type":"note_search_results","node_id":null,"vault_id":"v","request_id":"r","hits":[]})"},
      {R"({"type":"vault_list","vaults":[]})", R"({"type":"vault_list","node_id":null,"vaults":[]})"},
      {R"({"type":"vaults_changed"})", R"({"type":"vaults_changed"})"},
      {R"({"type":"vaults_changed","node_id":"n","vaults":[1]})", R"({"type":"vaults_changed"})"},
      {R"(["vaults_changed"])", R"({"type":"vaults_changed"})"},
      // Synchronisation: the last run and the error are left out when absent.
      {R"(["notes_sync_result",null,"v",{"push":null},0,1])",
       R"({"type":"notes_sync_result","node_id":null,"vault_id":"v","direction":"push","pulled":0,"pushed":1})"},
      {R"(["notes_sync_result","n","v","pull",4294967295,0,-5])",
       R"({"type":"notes_sync_result","node_id":"n","vault_id":"v","direction":"pull","pulled":4294967295,)"
       R"("pushed":0,"last_sync_unix":-5})"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":{"both":{}},"pulled":0,"pushed":0,)"
       R"("last_sync_unix":null,"error":null})",
       R"({"type":"notes_sync_result","node_id":null,"vault_id":"v","direction":"both","pulled":0,"pushed":0})"},
      {R"({"type":"notes_s3_test_result","vault_id":"v","ok":false,"message":""})",
       R"({"type":"notes_s3_test_result","node_id":null,"vault_id":"v","ok":false,"message":""})"},
      {R"({"type":"open_router_settings","settings":{"api_key_set":false}})",
       R"({"type":"open_router_settings","settings":{"api_key_set":false,"api_key_source":null}})"},
      {R"(["open_router_settings",[true,"config"]])",
       R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"config"}})"},
  });
}

// Each row pairs a text with the message its reading must give, so the wording is part of what is
// tested. The length in a too-short array's message is the position of the first required value
// not found, not counting the type name. `["note_error",null,"v","p"]` holds three values, yet
// reports 4: the request id at position 3 may be absent, and the message at position 4 may not.
// `["note_error"]` reports 0 because `node_id` may be null but not left off. Too-long arrays
// report their full number of values instead.
TEST(NotesReplies, Refusals) {
  // This stops right after the `direction` key, so each case using it supplies the value and the
  // closing brace. The other required fields are already present and valid, which leaves the
  // direction as the one thing that can be refused.
  const std::string sync = R"({"type":"notes_sync_result","vault_id":"v","pulled":0,"pushed":0,"direction":)";
  // The number rows sit just outside their ranges: 4294967296 is one more than a u32 holds, with
  // 4294967295 accepted in the test above, and 9223372036854775808 is one more than an i64 holds.
  // In the data row the JSON escape `\n` becomes a newline, code 10, after `A` and `Q`, hence
  // offset 2; `AQ=` fails because two characters need two padding signs. A repeated field is
  // refused even if its first value was null, unlike a repeated folder name inside
  // `folder_colors`, where the later colour wins.
  expect_reply_refusals({
      {R"(["note_list","n","v","/v",[]])",
       "invalid length 4, expected struct variant ServerMessage::NoteList with 6 elements"},
      {R"(["note_list","n","v","/v",[],{},null,1])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["note_binary","n","v","p","","m"])",
       "invalid length 5, expected struct variant ServerMessage::NoteBinary with 6 elements"},
      // `node_id` holds its place in the array form: it cannot be skipped.
      {R"(["note_content","v","p","c","s"])",
       "invalid length 4, expected struct variant ServerMessage::NoteContent with 5 elements"},
      {R"({"type":"note_list","node_id":null,"node_id":"n","vault_id":"v","vault_dir":"/v","entries":[],)"
       R"("folder_colors":{}})",
       "duplicate field `node_id`"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[]})", "missing field `folder_colors`"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{},"last_sync_unix":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[],"folder_colors":{},)"
       R"("last_sync_unix":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/v","entries":[{"name":"a"}],"folder_colors":{}})",
       "missing field `path`"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"AQ\n=","mime":"m","sha256":"s"})",
       "Invalid symbol 10, offset 2."},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"AQ=","mime":"m","sha256":"s"})", "Invalid padding"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":[1],"mime":"m","sha256":"s"})",
       "invalid type: sequence, expected a string"},
      {R"({"type":"note_saved","vault_id":"v"})", "missing field `path`"},
      {R"({"type":"note_action_result","vault_id":"v","request_id":"r"})", "missing field `path`"},
      {R"({"type":"note_error","vault_id":"v","path":"p","request_id":"r"})", "missing field `message`"},
      {R"(["note_error",null,"v","p"])",
       "invalid length 4, expected struct variant ServerMessage::NoteError with 5 elements"},
      {R"(["note_error"])", "invalid length 0, expected struct variant ServerMessage::NoteError with 5 elements"},
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":null})",
       "invalid type: null, expected a sequence"},
      {R"(["notes_changed","v","w"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["notes_changed"])", "invalid length 0, expected struct variant ServerMessage::NotesChanged with 1 element"},
      {R"({"type":"vault_list","node_id":"n"})", "missing field `vaults`"},
      {R"({"type":"vault_list","vaults":[{"id":"a","name":"A","held":true,"nodes":[],"sync_enabled":false},)"
       R"({"id":"b","name":"B","nodes":[],"sync_enabled":false}]})",
       "missing field `held`"},
      {R"({"type":"vault_created","node_id":"n"})", "missing field `request_id`"},
      {R"({"type":"vault_created","request_id":"r","vault":null})", "invalid type: null, expected struct VaultSummary"},
      {R"({"type":"notes_settings","settings":null})", "invalid type: null, expected struct NotesSettings"},
      {R"(["notes_settings_error","m"])",
       "invalid length 2, expected struct variant ServerMessage::NotesSettingsError with 3 elements"},
      {R"({"type":"notes_settings_error","node_id":"n"})", "missing field `message`"},
      {R"({"type":"notes_sync_result"})", "missing field `vault_id`"},
      {R"({"type":"notes_sync_result","pulled":0})", "missing field `vault_id`"},
      {R"(["notes_sync_result",null,"v","pull",0])",
       "invalid length 4, expected struct variant ServerMessage::NotesSyncResult with 7 elements"},
      {R"(["notes_sync_result",null,"v","pull",0,0,null,null,1])", "invalid length 8, expected 7 elements in sequence"},
      {sync + R"("Push"})", "unknown variant `Push`, expected one of `pull`, `push`, `both`"},
      {sync + R"({"push":1}})", "invalid type: integer `1`, expected unit"},
      {sync + R"(1})", "invalid type: integer `1`, expected string or map"},
      {sync + R"({"push":null,"pull":null}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"pull","pulled":-1,"pushed":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"pull","pulled":4294967296,"pushed":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"pull","pulled":0,"pushed":0,"error":null,)"
       R"("error":"x"})",
       "duplicate field `error`"},
      {R"({"type":"notes_s3_test_result","vault_id":"v","ok":"true","message":"m"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["notes_s3_test_result",null,"v",true])",
       "invalid length 3, expected struct variant ServerMessage::NotesS3TestResult with 4 elements"},
      {R"({"type":"open_router_settings","settings":"x"})", "invalid type: string \"x\", expected struct OpenRouterSettings"},
      {R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"file"}})",
       "unknown variant `file`, expected `config` or `environment`"},
      {R"(["open_router_settings"])",
       "invalid length 0, expected struct variant ServerMessage::OpenRouterSettings with 1 element"},
      {R"(["open_router_settings_error","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"open_router_settings_error"})", "missing field `message`"},
  });
}

// The first row is its own expected result; the next two reach that same text from explicit nulls
// and from the array form, where the reason is given as a map with one key. The public key and the
// fingerprint are independent: an array that ends after the key yields `public_key` alone.
TEST(SshReplies, WrittenForms) {
  expect_reply_rewrites({
      // The key line and its fingerprint are left out when absent, null or not.
      {kFailed + "}", kFailed + "}"},
      {kFailed + R"(,"public_key":null,"fingerprint":null})", kFailed + "}"},
      {R"(["ssh_connect_failed","n","$1",{"unreachable":null},"d"])", kFailed + "}"},
      {R"(["ssh_connect_failed","n","$1","unreachable","d","ssh-ed25519 AAAA"])",
       kFailed + R"(,"public_key":"ssh-ed25519 AAAA"})"},
      // A node id is plain text, a UUID or not.
      {R"({"type":"ssh_connected","node_id":"not a uuid","connection_id":"$1","session_id":"$2"})",
       R"({"type":"ssh_connected","node_id":"not a uuid","connection_id":"$1","session_id":"$2"})"},
      {R"({"type":"ssh_connections","node_id":"n","connections":[]})",
       R"({"type":"ssh_connections","node_id":"n","connections":[]})"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":[]})",
       R"({"type":"ssh_credentials","node_id":"n","credentials":[]})"},
      {R"(["ssh_credential_deleted","n","$1"])", R"({"type":"ssh_credential_deleted","node_id":"n","id":"$1"})"},
  });
}

// Here `node_id` is required and must be a string, so null is refused, whereas the note replies
// read null as no node. The connection and credential ids are stricter than the node id: `c1`
// fails as a UUID of length 2, and a number fails as the wrong type.
TEST(SshReplies, Refusals) {
  // A complete, closed object, unlike the open prefixes used elsewhere, so it can stand as a value
  // in both the object and the array form. It must stay valid: in the credentials list it comes
  // first, so that the `missing field` message can come only from the second element, which has
  // just an id.
  const std::string cred = R"({"id":"$2","name":"k","kind":"key","created_at":"2024-01-02T03:04:05Z",)"
                           R"("updated_at":"2024-01-02T03:04:05Z"})";
  // A connection with seven keys, although its array form counts eleven elements; the four left
  // out are optional. It has to be readable on its own, because the cases that embed it expect the
  // refusal to come from `reused` or from the array's length. A new required field in the
  // connection would have to be added here too, or those cases would report that field instead.
  const std::string conn = R"({"id":"$1","name":"c","host":"h","username":"u","auth":{"method":"agent"},)"
                           R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
  // A nested array has no type name in front, so its values are counted from the first: the
  // connection `["$1",null,"c"]` reports length 3 out of 11. For `ssh_secret_moved_to_vault` the
  // flag must be a real boolean, neither `"yes"` nor 1, and it cannot be left off the end of the
  // array, where three values report length 3 out of 4.
  expect_reply_refusals({
      {R"(["ssh_connect_failed","n","$1","unreachable","d",null,null,1])",
       "invalid length 7, expected 6 elements in sequence"},
      {R"(["ssh_connect_failed","n","$1","unreachable"])",
       "invalid length 3, expected struct variant ServerMessage::SshConnectFailed with 6 elements"},
      {R"(["ssh_connect_failed","n","$1"])",
       "invalid length 2, expected struct variant ServerMessage::SshConnectFailed with 6 elements"},
      {R"(["ssh_connect_failed","n","$1","unreachable","d",null,null])", ""},
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":"$1","reason":"Unreachable","detail":"d"})",
       "unknown variant `Unreachable`, expected one of `auth_rejected`, `host_key_changed`, `unreachable`"},
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":"c1","reason":"unreachable","detail":"d"})",
       "UUID parsing failed: invalid length: found 2"},
      {R"({"type":"ssh_connections"})", "missing field `node_id`"},
      {R"({"type":"ssh_connections","node_id":null,"connections":[]})", "invalid type: null, expected a string"},
      {R"({"type":"ssh_connections","node_id":"n"})", "missing field `connections`"},
      {R"({"type":"ssh_connections","node_id":"n","connections":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"ssh_connection_saved","node_id":"n"})", "missing field `connection`"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":["$1",null,"c"]})",
       "invalid length 3, expected struct SshConnection with 11 elements"},
      {R"({"type":"ssh_connection_deleted","node_id":"n"})", "missing field `id`"},
      {R"({"type":"ssh_connection_deleted","node_id":"n","id":5})",
       "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"type":"ssh_connection_deleted","node_id":"n","id":"$1","id":"$1"})", "duplicate field `id`"},
      {R"(["ssh_connection_deleted","n"])",
       "invalid length 1, expected struct variant ServerMessage::SshConnectionDeleted with 2 elements"},
      {R"(["ssh_connection_deleted","n","$1","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"ssh_credentials","node_id":"n"})", "missing field `credentials`"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":[)" + cred + R"(,{"id":"$1"}]})",
       "missing field `name`"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","connection":)" + conn + R"(,"credential":)" + cred +
           R"(,"reused":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","connection":)" + conn + R"(,"credential":)" + cred +
           R"(,"reused":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["ssh_secret_moved_to_vault","n",)" + conn + "," + cred + "]",
       "invalid length 3, expected struct variant ServerMessage::SshSecretMovedToVault with 4 elements"},
      {R"(["ssh_secret_moved_to_vault","n",)" + conn + "," + cred + ",false]", ""},
      {R"({"type":"ssh_error","node_id":"n"})", "missing field `message`"},
  });
}

// The client views of connections, credentials and settings hold no secret: one that a peer
// sends along anyway is dropped on reading, so it is neither written on nor shown.
TEST(SshReplies, SecretsSentAlongAreDropped) {
  // Every text is otherwise a valid message, with secrets placed under keys at different depths:
  // `password` beside the connection's other fields, and `key` inside its `auth` object. The
  // markers share the prefix `SECRET`, so one search finds either. The search is case-sensitive,
  // so legitimate keys such as `secret_key_set` do not match it.
  const char* const texts[] = {
      R"({"type":"ssh_connection_saved","node_id":"n","connection":{"id":"$1","name":"c","host":"h",)"
      R"("username":"u","password":"SECRET1","auth":{"method":"key_stored","key_set":true,"key":"SECRET2"},)"
      R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"}})",
      R"({"type":"ssh_credential_saved","node_id":"n","credential":{"id":"$1","name":"k","kind":"password",)"
      R"("secret":"SECRET1","secret_enc":"SECRET2","created_at":"2024-01-02T03:04:05Z",)"
      R"("updated_at":"2024-01-02T03:04:05Z"}})",
      R"({"type":"notes_settings","settings":{"vault_id":"v","name":"n","held":true,"nodes":[],"configured":true,)"
      R"("enabled":true,"local_dir":null,"user":null,"resolved_dir":"/r","bucket":"b","prefix":null,)"
      R"("endpoint":null,"region":null,"access_key":"SECRET1","secret_key":"SECRET2","access_key_set":true,)"
      R"("secret_key_set":true,"sync_interval_secs":0,"sync_enabled":true}})",
      R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key":"SECRET1"}})",
  };
  for (const char* text : texts) {
    // The id marks are filled in once, so that the rewriting and the debug output below work from
    // the same text.
    const std::string input = ids(text);
    const std::string written = reply_rewrite(input);
    // A refusal comes back as text containing `refused`. It would hold no marker either, so
    // without this check a text that was never accepted would pass the next one for the wrong
    // reason. The assertion ends the test at the first such text.
    ASSERT_EQ(written.find("refused"), std::string::npos) << written;
    EXPECT_EQ(written.find("SECRET"), std::string::npos) << written;
    // Both debug layouts are searched, since a field hidden in one could still be printed by the
    // other.
    for (bool expanded : {false, true}) {
      const std::string shown = reply_debug(input, expanded);
      EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    }
  }
  // What is stored is said by the flags alone, printed plainly.
  EXPECT_EQ(reply_debug(R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"config"}})"),
            "OpenRouterSettings { settings: OpenRouterSettings { api_key_set: true, api_key_source: Some(Config) } }");
}

// The debug text shows the fields as held after reading, so it differs from the written JSON:
// absent values appear as `None` instead of being left out, and those present are wrapped in
// `Some`.
TEST(NotesReplies, DebugForms) {
  // A message without fields prints as its bare name, with no braces.
  EXPECT_EQ(reply_debug(R"({"type":"vaults_changed"})"), "VaultsChanged");
  // All four optional fields are listed although the input gave none of them; written as JSON, the
  // same message keeps only `node_id`, as null.
  EXPECT_EQ(reply_debug(R"({"type":"note_error","message":"m"})"),
            "NoteError { node_id: None, vault_id: None, path: None, request_id: None, message: \"m\" }");
  // The data is held decoded: the base64 text `AQID` stands for three bytes and prints as `[1, 2,
  // 3]`, not as the string that was sent.
  EXPECT_EQ(reply_debug(R"(["note_binary","n","v","p","AQID","m","s"])"),
            "NoteBinary { node_id: Some(\"n\"), vault_id: \"v\", path: \"p\", data: [1, 2, 3], mime: \"m\", sha256: \"s\" }");
}

}  // namespace
}  // namespace wendro::protocoltest
