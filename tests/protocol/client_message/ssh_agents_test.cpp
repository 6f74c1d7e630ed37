// SSH, agent configuration, knowledge, voice and back-up requests: secrets left out when
// absent and redacted when present, optional booleans that take null, positional forms, the
// base64 audio and the single-precision speed.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// The unnamed namespace keeps this apart from the constant of the same name in sessions_test.cpp,
// so the two can be linked into one program.
const std::string kIdText(kId);

// Secrets are covered from two sides: what the reader accepts or refuses, and what the debug form
// shows afterwards.
TEST(SshAndAgentRequests, SshConnectionsAndCredentials) {
  // A complete connection object, closed, so that it can stand as a member value. The cases that
  // use it can then fail or succeed on the fields around it alone.
  const std::string conn = R"({"id":")" + kIdText + R"(","node_id":")" + kIdText +
                           R"(","name":"n","host":"h","username":"u","auth":{"method":"agent"},"created_at":"2024-01-02T03:04:05Z",)"
                           R"("updated_at":"2024-01-02T03:04:05Z"})";
  // A repeated password is refused; neither the first nor the last value wins. An empty owner
  // object is enough, because team_shared falls back to false, while a plain string is not
  // accepted as an owner. The vault move accepts a null at position 1 but refuses one at position
  // 2, where a string is required.
  expect_cases({
      {R"(["list_ssh_connections"])", R"({"type":"list_ssh_connections","node_id":null})"},
      {R"(["list_ssh_connections",null,null])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"list_ssh_connections","node_id":"abc"})", "refused: UUID parsing failed: invalid length: found 3"},
      {R"({"type":"save_ssh_connection"})", "refused: missing field `connection`"},
      {R"(["save_ssh_connection"])",
       "refused: invalid length 0, expected struct variant ClientMessage::SaveSshConnection with 5 elements"},
      {R"({"type":"save_ssh_connection","connection":null})", "refused: invalid type: null, expected struct SshConnection"},
      {R"({"type":"save_ssh_connection","connection":)" + conn + R"(,"password":"a","password":"b"})",
       "refused: duplicate field `password`"},
      {R"({"type":"connect_ssh","id":")" + kIdText + R"(","owner":"me"})",
       "refused: invalid type: string \"me\", expected struct ClientIdentity"},
      {R"(["connect_ssh",")" + kIdText + R"(",null,{}])",
       R"({"type":"connect_ssh","id":")" + kIdText + R"(","node_id":null,"owner":{"team_shared":false}})"},
      {R"(["connect_ssh",")" + kIdText + R"(",null,{},1])", "refused: invalid length 4, expected 3 elements in sequence"},
      {R"(["install_ssh_key",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::InstallSshKey with 3 elements"},
      {R"(["move_ssh_secret_to_vault",")" + kIdText + R"(",null,null])", "refused: invalid type: null, expected a string"},
      {R"({"type":"save_ssh_credential","credential":null})", "refused: invalid type: null, expected struct SshCredential"},
  });
  // The password and the private key share one marker text, so a single search below covers both.
  const std::string saved = debug_of(R"({"type":"save_ssh_connection","connection":)" + conn +
                                     R"(,"password":"s3cret","private_key":"s3cret"})");
  // Some or None still tells whether a secret was given, though not its value. This check also
  // gives the next one its meaning: had the request been refused, the refusal text would not
  // contain the marker either.
  EXPECT_NE(saved.find("password: Some(<redacted>), passphrase: None, private_key: Some(<redacted>)"), std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("s3cret"), std::string::npos);
  // The password is required in this request, so its placeholder stands bare, without the Some
  // that wraps the optional ones above.
  EXPECT_EQ(debug_of(R"({"type":"install_ssh_key","id":")" + kIdText + R"(","password":"s3cret"})"),
            "InstallSshKey { id: " + kIdText + ", password: <redacted>, node_id: None }");
}

// Enumerated values have to match exactly: Lesson with a capital and two-way with a hyphen are
// both refused. A kind may also come as an object with a null value, {"memory":null}, and is then
// written back as the plain string.
TEST(SshAndAgentRequests, DocumentsAssetsAndKnowledge) {
  const std::string scope_user = R"("scope":{"kind":"user"})";
  // A project scope needs its project_id, while a user scope stands alone. In apply_agent_doc,
  // overwrite and bulk fall back to false, but a null overwrite is refused; the three switches of
  // fix_ai_setup are optional and are written as null. delete_agent_doc does not take doc_id for
  // id. run_backup has no fields, so a single array element is already too many.
  expect_cases({
      {R"({"type":"discover_agent_docs",)" + scope_user + "}", R"({"type":"discover_agent_docs",)" + scope_user + R"(,"node_id":null})"},
      {R"({"type":"discover_agent_docs","scope":"user"})",
       "refused: invalid type: string \"user\", expected internally tagged enum AgentDocScope"},
      {R"({"type":"discover_agent_docs","scope":{"kind":"project"}})", "refused: missing field `project_id`"},
      {R"({"type":"discover_agent_docs","scope":{"kind":"team"}})", "refused: unknown variant `team`, expected `user` or `project`"},
      {R"({"type":"apply_agent_doc","doc_id":")" + kIdText + R"(","targets":[]})",
       R"({"type":"apply_agent_doc","doc_id":")" + kIdText + R"(","targets":[],"node_id":null,"overwrite":false,"bulk":false})"},
      {R"({"type":"apply_agent_doc","doc_id":")" + kIdText + R"(","targets":"claude"})",
       "refused: invalid type: string \"claude\", expected a sequence"},
      {R"({"type":"apply_agent_doc","doc_id":")" + kIdText + R"(","overwrite":null})",
       "refused: invalid type: null, expected a boolean"},
      {R"({"type":"delete_agent_doc","doc_id":")" + kIdText + R"("})", "refused: missing field `id`"},
      {R"({"type":"apply_agent_assets","ids":[")" + kIdText + R"(","x"]})", "refused: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["apply_agent_assets"])",
       "refused: invalid length 0, expected struct variant ClientMessage::ApplyAgentAssets with 5 elements"},
      {R"({"type":"list_knowledge","kind":{"memory":null}})", R"({"type":"list_knowledge","kind":"memory"})"},
      {R"({"type":"list_knowledge","kind":"Lesson"})", "refused: unknown variant `Lesson`, expected `lesson` or `memory`"},
      {R"(["list_knowledge","lesson","memory"])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"propose_lesson","title":"t"})", "refused: missing field `body`"},
      {R"(["fix_ai_setup"])",
       R"({"type":"fix_ai_setup","enabled":null,"agent_sync":null,"cli_auto_update":null,"node_id":null})"},
      {R"({"type":"fix_ai_setup","enabled":"true"})", "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"fix_ai_setup","agent_sync":"two-way"})",
       "refused: unknown variant `two-way`, expected one of `two_way`, `receive_only`, `manual`"},
      {R"({"type":"prune_agent_files",)" + scope_user + R"(,"apply":"true"})",
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"(["list_agent_users",null])", R"({"type":"list_agent_users","node_id":null})"},
      {R"(["run_backup",1])", "refused: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"restore_backup_version","id":3})", "refused: invalid type: integer `3`, expected a string"},
  });
}

TEST(SshAndAgentRequests, Voice) {
  // Ends in a comma, so that a case goes straight on with its next member.
  const std::string listen = R"({"type":"voice_listen","request_id":"r","listen_id":")" + kIdText + R"(","vad":false,)";
  // Breaks off right after the speed key; a case supplies the number and the closing brace.
  const std::string speak = R"({"type":"voice_speak","request_id":"r","text":"hi","speed":)";
  // The written counterpart of speak, with the three absent fields filled in as null in their
  // declared places.
  const std::string speak_out = R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":null,)"
                                R"("text":"hi","speed":)";
  // pcm is base64 text: empty is accepted, but AA is refused, because two characters need the
  // padding == to fill a group of four. The voice_listen array gives positions 0 to 5, the two
  // minimum lengths at 6 and 7 default to 0, and the missing pcm at 8 is what gets reported. A
  // speed of 1 is written as 1.0. A speed of 1.1 has no exact f32 value, yet it is written in the
  // short form 1.1 and not with the digits of its double expansion.
  expect_cases({
      {listen + R"("pcm":"","end":true})",
       R"({"type":"voice_listen","request_id":"r","node_id":null,"listen_id":")" + kIdText +
           R"(","model_id":null,"language":null,"vad":false,"min_silence_ms":0,"min_phrase_ms":0,"pcm":"","end":true})"},
      {listen + R"("pcm":[1,2],"end":true})", "refused: invalid type: sequence, expected a string"},
      {listen + R"("pcm":"AA","end":true})", "refused: Invalid padding"},
      {listen + R"("min_silence_ms":null,"pcm":"","end":true})", "refused: invalid type: null, expected u32"},
      {R"(["voice_listen","r",null,")" + kIdText + R"(",null,null,false])",
       "refused: invalid length 8, expected struct variant ClientMessage::VoiceListen with 10 elements"},
      {speak + "1}", speak_out + "1.0}"},
      {speak + "1.1}", speak_out + "1.1}"},
      {speak + R"("1"})", "refused: invalid type: string \"1\", expected f32"},
      {R"(["voice_speak","r",null,null,null,"hi"])",
       "refused: invalid length 5, expected struct variant ClientMessage::VoiceSpeak with 6 elements"},
      {R"(["install_voice_assets",["a"]])", "refused: invalid type: sequence, expected a formatted UUID string"},
      {R"(["install_voice_assets"])",
       "refused: invalid length 1, expected struct variant ClientMessage::InstallVoiceAssets with 2 elements"},
      {R"({"type":"install_voice_assets","asset_ids":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"set_voice_config"})", "refused: missing field `config`"},
  });
  // The debug form prints the single-precision speed in the same short way as the JSON.
  EXPECT_EQ(debug_of(speak + "1.1}"),
            "VoiceSpeak { request_id: \"r\", node_id: None, voice_id: None, language: None, text: \"hi\", speed: 1.1 }");
}

}  // namespace
}  // namespace wendro::clientmsgtest
