// The handshake and terminal session requests: credentials hidden in debug forms, defaults of
// the new-session request, the "extra_args" alias and positional forms.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Held as a std::string so that the raw literals in the rows can be joined to it with +.
const std::string kIdText(kId);

// Separates fields that may be absent from fields that may be null. A missing prefer_leader
// becomes false, but null is refused for it, whereas client_name accepts null. The guest of a
// factory share takes no null either.
TEST(HandshakeAndSessionRequests, Handshake) {
  // The two length errors are worded differently. Too few values name the struct variant and its
  // full field count, as with ["auth"], which has 0 of 4; too many say "expected 4 elements in
  // sequence", as with the five values after "auth". One value is enough, because the three fields
  // after token have defaults. A nested client_kind is completed as well: {"kind":"cli"} comes
  // back with a null platform.
  expect_cases({
      {R"({"type":"auth","token":"t"})", R"({"type":"auth","token":"t","client_name":null,"prefer_leader":false,"client_kind":null})"},
      {R"(["auth","t"])", R"({"type":"auth","token":"t","client_name":null,"prefer_leader":false,"client_kind":null})"},
      {R"(["auth"])", "refused: invalid length 0, expected struct variant ClientMessage::Auth with 4 elements"},
      {R"(["auth","t",null,false,null,1])", "refused: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"auth"})", "refused: missing field `token`"},
      {R"({"type":"auth","token":"a","token":"b"})", "refused: duplicate field `token`"},
      {R"({"type":"auth","token":"t","prefer_leader":null})", "refused: invalid type: null, expected a boolean"},
      {R"({"type":"auth","token":"t","client_kind":{"kind":"tv"}})", "refused: unknown variant `tv`, expected `app` or `cli`"},
      {R"(["pair_start","n",null,{"kind":"cli"}])",
       R"({"type":"pair_start","client_nonce":"n","client_name":null,"client_kind":{"kind":"cli","platform":null}})"},
      {R"({"type":"pair_start","client_name":"x"})", "refused: missing field `client_nonce`"},
      {R"({"type":"prove_identity","nonce":""})", ""},
      {R"(["prove_identity"])", "refused: invalid length 0, expected struct variant ClientMessage::ProveIdentity with 1 element"},
      {R"({"type":"pair_proof"})", "refused: missing field `client_proof`"},
      {R"({"type":"join_factory_share","share_id":")" + kIdText + R"(","code":"c","guest":null})",
       "refused: invalid type: null, expected struct FactoryShareSide"},
  });
  // These go through debug_of rather than expect_cases, because the written JSON still carries the
  // token and the debug form is where it is masked.
  const struct {
    std::string input, debug;
  } secrets[] = {
      {R"({"type":"auth","token":"s3cret","client_name":"app","prefer_leader":true})",
       "Auth { token: <redacted>, client_name: Some(\"app\"), prefer_leader: true, client_kind: None }"},
      {R"({"type":"pair_proof","client_proof":"s3cret"})", "PairProof { client_proof: <redacted> }"},
  };
  for (const auto& c : secrets) EXPECT_EQ(debug_of(c.input), c.debug);
  // The join request is searched for fragments instead of being compared whole, so the layout of
  // the nested guest is not fixed by this test.
  const std::string join = debug_of(R"({"type":"join_factory_share","share_id":")" + kIdText +
                                    R"(","code":"s3cret","guest":{"label":"l","node_id":")" + kIdText + R"(","identity":"i"}})");
  // Needed beside the next check: without it, a debug form that dropped the code field altogether
  // would also pass.
  EXPECT_NE(join.find("code: <redacted>"), std::string::npos) << join;
  EXPECT_EQ(join.find("s3cret"), std::string::npos);
}

// Checks that a new session needs just working_dir and mode, and that its named and positional
// forms give the same result.
TEST(HandshakeAndSessionRequests, Sessions) {
  // The written form with defaults filled in. It lists 14 of the 16 fields; owner and layout_slot
  // are left out when unset, though the debug form further down shows both as None.
  const std::string fresh = R"({"type":"new_session","working_dir":"/w","mode":"pty","name":null,"arguments":null,)"
                            R"("command":null,"project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,)"
                            R"("provider":"claude","resume_id":null,"hidden":false,"tags":[]})";
  std::string with_args = fresh;
  // The 16 is the length of "arguments":null with its quotes, so the swap leaves the neighbouring
  // commas alone. If the key were ever renamed in the text above, find would return npos and
  // replace would throw std::out_of_range.
  with_args.replace(with_args.find(R"("arguments":null)"), 16, R"("arguments":["-x"])");
  // The alias extra_args is accepted on input but written back as arguments, so the alias does not
  // survive a round trip. Absent tags become an empty list, while null tags are refused. For
  // send_input two of three positional values suffice and the third is left out of the output;
  // with one value it is refused.
  expect_cases({
      {R"({"type":"new_session","working_dir":"/w","mode":"pty"})", fresh},
      {R"(["new_session","/w","pty"])", fresh},
      {R"(["new_session","/w"])", "refused: invalid length 1, expected struct variant ClientMessage::NewSession with 16 elements"},
      {R"({"type":"new_session","working_dir":"/w","mode":"pty","extra_args":["-x"]})",
       with_args},
      {R"({"type":"new_session","working_dir":"/w","mode":"tty"})",
       "refused: unknown variant `tty`, expected one of `pty`, `sdk`, `adopted`"},
      {R"({"type":"new_session","working_dir":"/w","mode":"pty","cols":80.0})",
       "refused: invalid type: floating point `80.0`, expected u16"},
      {R"({"type":"new_session","working_dir":"/w","mode":"pty","tags":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"detach","session_id":5})", "refused: invalid type: integer `5`, expected a formatted UUID string"},
      {R"(["detach"])", "refused: invalid length 0, expected struct variant ClientMessage::Detach with 1 element"},
      {R"(["send_input",")" + kIdText + R"(","text"])",
       R"({"type":"send_input","session_id":")" + kIdText + R"(","input":"text"})"},
      {R"(["send_input",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::SendInput with 3 elements"},
      {R"({"type":"send_input","input":"x"})", "refused: missing field `session_id`"},
  });
  const std::string shown = debug_of(R"({"type":"new_session","working_dir":"/w","mode":"pty"})");
  // Whole-text comparison: adding, renaming or reordering a field of the request means updating
  // this string.
  EXPECT_EQ(shown, "NewSession { working_dir: \"/w\", mode: Pty, name: None, arguments: None, command: None, project_id: None, "
                   "run_as_user: None, node_id: None, cols: None, rows: None, provider: Claude, resume_id: None, hidden: false, "
                   "tags: [], owner: None, layout_slot: None }");
}

}  // namespace
}  // namespace wendro::clientmsgtest
