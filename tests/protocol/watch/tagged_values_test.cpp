// Pairing values, team origins, watch token entries and subagent events: tags by name and position, aliases written
// back under the main names, array forms whose optional fields may run out, redaction.

#include "protocol/pairing/pairing.hpp"
#include "protocol/rec/format.hpp"
#include "protocol/session/session_subagent_event.hpp"
#include "protocol/team/team_origin.hpp"
#include "protocol/watch/watch_request.hpp"
#include "protocol/watch/watch_token.hpp"
#include "tests/protocol/peer_message/support.hpp"

namespace wendro::family1test {
namespace {

// Runs each input through reading and writing as T and compares the text, or the refusal, with the
// expected one. Both sides go through ids(), so `$1` stands for the same id in input and
// expectation; the expanded input is printed when a case fails.
template <class T>
void expect_rewrites(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_rewrite<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// The tag may be a name or a position, so 1 means `weak` and 6 is just past the six variants. In
// the array form the tag comes first and is not counted in the length: `["locked"]` has length 0.
// Keys that belong to another variant, such as until_ms beside `weak`, are ignored.
TEST(PairFailure, TagsByNameAndPosition) {
  expect_rewrites<PairFailure>({
      {R"({"kind":"locked","until_ms":-5})", R"({"kind":"locked","until_ms":-5})"},
      {R"(["locked",5])", R"({"kind":"locked","until_ms":5})"},
      {R"({"kind":"weak","until_ms":5})", R"({"kind":"weak"})"},
      {R"({"kind":1})", R"({"kind":"weak"})"},
      {R"({"kind":"locked"})", "refused: missing field `until_ms`"},
      {R"(["locked"])", "refused: invalid length 0, expected struct variant PairFailure::Locked with 1 element"},
      {R"({"kind":"locked","until_ms":9223372036854775808})",
       "refused: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"Weak"})",
       "refused: unknown variant `Weak`, expected one of `not_enabled`, `weak`, `expired`, `locked`, "
       "`invalid_proof`, `malformed`"},
      {R"({"kind":6})", "refused: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"("weak")", "refused: invalid type: string \"weak\", expected internally tagged enum PairFailure"},
  });
}

// Only the state is required. Absent times and kind are written as null and an absent single_use
// as false, so the output has all six keys. Unlike the tag of a pair failure, the state cannot be
// given by position: 4 is refused although the list has five names. The smallest i64 is accepted
// as a time.
TEST(PairingStatus, EveryKeyWrittenAbsentTimesAsNull) {
  expect_rewrites<PairingStatus>({
      {R"({"state":"none"})",
       R"({"state":"none","kind":null,"single_use":false,"created_at":null,"expires_at":null,"locked_until":null})"},
      {R"({"state":"locked","locked_until":-9223372036854775808})",
       R"({"state":"locked","kind":null,"single_use":false,"created_at":null,"expires_at":null,)"
       R"("locked_until":-9223372036854775808})"},
      {R"(["active","custom",true,1,2,null])",
       R"({"state":"active","kind":"custom","single_use":true,"created_at":1,"expires_at":2,"locked_until":null})"},
      {R"({"state":4})", "refused: invalid type: integer `4`, expected string or map"},
      {R"({"kind":"custom"})", "refused: missing field `state`"},
      {R"({"state":"none","single_use":1})", "refused: invalid type: integer `1`, expected a boolean"},
      {R"({"state":"none","single_use":"true"})", "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"state":"none","expires_at":1.5})", "refused: invalid type: floating point `1.5`, expected i64"},
      {R"({"state":"Active"})",
       "refused: unknown variant `Active`, expected one of `none`, `active`, `weak`, `expired`, `locked`"},
  });
}

// An absent reason and a null one both leave the key out of the output, which is not how the
// pairing status above treats its times. The node id is parsed while reading, so bad text is
// refused with the position of the first wrong character.
TEST(TokenRotationNode, ReasonLeftOutWhenNone) {
  expect_rewrites<TokenRotationNode>({
      {R"({"node_id":"$1","name":"n"})", R"({"node_id":"$1","name":"n"})"},
      {R"({"node_id":"$1","name":"n","reason":null})", R"({"node_id":"$1","name":"n"})"},
      {R"(["$1","n","offline"])", R"({"node_id":"$1","name":"n","reason":"offline"})"},
      {R"({"node_id":"$1"})", "refused: missing field `name`"},
      {R"({"node_id":"x","name":"n"})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
  });
}

// The expiry is optional in the array form too, but single_use after it is not. `["generate"]`
// gives no fields and is refused at length 1, because the expiry at index 0 is passed over before
// single_use is missed. For `custom` the secret comes first, which moves that to length 2. A
// secret beside `clear` is dropped.
TEST(PairingSecretRequest, OptionalExpiryAndRedactedSecret) {
  expect_rewrites<PairingSecretRequest>({
      {R"({"mode":"generate","single_use":true})", R"({"mode":"generate","expires_in_secs":null,"single_use":true})"},
      {R"(["generate"])",
       "refused: invalid length 1, expected struct variant PairingSecretRequest::Generate with 2 elements"},
      {R"(["custom","0123456789abcdef"])",
       "refused: invalid length 2, expected struct variant PairingSecretRequest::Custom with 3 elements"},
      {R"({"mode":"generate"})", "refused: missing field `single_use`"},
      {R"({"mode":"generate","single_use":null})", "refused: invalid type: null, expected a boolean"},
      {R"({"mode":"custom","single_use":false})", "refused: missing field `secret`"},
      {R"({"mode":"generate","expires_in_secs":-1,"single_use":true})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"mode":"clear","secret":"x"})", R"({"mode":"clear"})"},
      {R"({"secret":"x"})", "refused: missing field `mode`"},
  });
  // This part checks the debug text, which the rewriting cases above do not show. The secret's
  // place is kept but its value is replaced, while the expiry and the flag stay readable.
  auto v = json::parse(R"({"mode":"custom","secret":"hunter2hunter2hunter2","single_use":true})");
  auto r = rec::read<PairingSecretRequest>(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(fmt::format("{}", rec::dbg(*r)), "Custom { secret: <redacted>, expires_in_secs: None, single_use: true }");
}

TEST(AdoptCredential, FieldsAndRedaction) {
  expect_rewrites<AdoptCredential>({
      {R"({"kind":"token"})", "refused: missing field `token`"},
      {R"({"kind":"pairing_code","code":5})", "refused: invalid type: integer `5`, expected a string"},
      {R"(["token","t"])", R"({"kind":"token","token":"t"})"},
  });
  // Both variants carry the same marker text, so a single search covers the token and the pairing
  // code. The `#` asks for the alternate debug form, where the pairing secret above was checked in
  // the plain one.
  for (const char* text : {R"({"kind":"token","token":"s3cr3t"})", R"({"kind":"pairing_code","code":"s3cr3t"})"}) {
    auto r = rec::read<AdoptCredential>(*json::parse(text));
    ASSERT_TRUE(r);
    EXPECT_EQ(fmt::format("{:#}", rec::dbg(*r)).find("s3cr3t"), std::string::npos);
  }
}

// The older tag `chat` and the older key `chat_id` are read as `agent` and `agent_id`, and only
// the main names are written. Because both keys fill one field, giving the two together is a
// duplicate. A key that merely begins like a known one, `agent_id_x`, is ignored. The upper-case
// id shows that letter case in the input does not reach the output.
TEST(TeamOrigin, OlderNamesReadAndWrittenBackAsTheMainOnes) {
  expect_rewrites<TeamOrigin>({
      {R"({"kind":"chat","chat_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"({"kind":"agent","agent_id":"$1","agent_id_x":1})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"({"kind":"agent","agent_id":"$1","chat_id":"$1"})", "refused: duplicate field `agent_id`"},
      {R"({"kind":"Agent","agent_id":"$1"})", "refused: unknown variant `Agent`, expected one of `agent`, `chat`, `session`"},
      {R"({"kind":"session"})", "refused: missing field `session_id`"},
  });
}

TEST(WatchToken, ListingEntries) {
  // Shared by the object and the array case, which must give the same text: the three absent times
  // are written as null.
  const std::string written_least =
      R"({"id":"i","label":"l","scopes":[],"created_at":"2024-01-02T03:04:05Z","last_used_at":null,)"
      R"("expires_at":null,"revoked_at":null})";
  // The last three of the seven elements are optional, so an array may stop after created_at.
  // Three elements are too few and eight too many, and the two refusals are worded differently. A
  // null scope list is refused, while an empty one is fine.
  expect_rewrites<WatchTokenInfo>({
      {R"({"id":"i","label":"l","scopes":[],"created_at":"2024-01-02T03:04:05Z"})", written_least},
      {R"(["i","l",[],"2024-01-02T03:04:05Z"])", written_least},
      {R"(["i","l",[]])", "refused: invalid length 3, expected struct WatchTokenInfo with 7 elements"},
      {R"(["i","l",[],"2024-01-02T03:04:05Z",null,null,null,null])",
       "refused: invalid length 8, expected 7 elements in sequence"},
      {R"({"id":"i","scopes":[]})", "refused: missing field `label`"},
      {R"({"id":"i","label":"l","scopes":["write"],"created_at":"2024-01-02T03:04:05Z"})",
       "refused: unknown variant `write`, expected one of `read`, `act`, `message`, `terminal`"},
      {R"({"id":"i","label":"l","scopes":null,"created_at":"2024-01-02T03:04:05Z"})",
       "refused: invalid type: null, expected a sequence"},
  });
}

TEST(WatchRequest, BodiesReadWithTheirDefaults) {
  // Text and keys have defaults, so client_id is the one required field. `["hi"]` is refused at
  // length 2, not 1, because the keys at index 1 take their default before client_id is found
  // missing.
  expect_rewrites<WatchTerminalInput>({
      {R"({"client_id":"$1"})", R"({"text":"","keys":[],"client_id":"$1"})"},
      {R"(["hi",["enter","ctrl_c"],"$1"])", R"({"text":"hi","keys":["enter","ctrl_c"],"client_id":"$1"})"},
      {R"({"text":"a","keys":["enter"]})", "refused: missing field `client_id`"},
      {R"(["hi"])", "refused: invalid length 2, expected struct WatchTerminalInput with 3 elements"},
      {R"({"keys":["Enter"],"client_id":"$1"})",
       "refused: unknown variant `Enter`, expected one of `enter`, `ctrl_c`, `ctrl_d`, `tab`, `esc`, `up`, `down`, "
       "`left`, `right`, `backspace`"},
      {R"({"text":"a","text":"b","client_id":"$1"})", "refused: duplicate field `text`"},
  });
  // Here client_id may be null and is written back as null, where the terminal input above insists
  // on it.
  expect_rewrites<WatchMessage>({
      {R"({"text":"t","client_id":null,"extra":[1,2]})", R"({"text":"t","client_id":null})"},
      {R"({"client_id":"$1"})", "refused: missing field `text`"},
  });
  // Null answers and an empty answers object remain distinct when written back. Two items with the
  // same request id are both kept, in order. The list may be empty, but its key must be there.
  expect_rewrites<WatchApprove>({
      {R"({"items":[]})", R"({"items":[]})"},
      {R"({"items":[{"request_id":"r","digest":"d","answers":null},{"request_id":"r","digest":"d","answers":{}}]})",
       R"({"items":[{"request_id":"r","digest":"d","answers":null},{"request_id":"r","digest":"d","answers":{}}]})"},
      {R"({"items":[{"request_id":"r"}]})", "refused: missing field `digest`"},
      {R"({})", "refused: missing field `items`"},
  });
}

// An absent name is left out, while an absent background flag is written as false and a null one
// refused. Positions count from 0, so 4 is `teammate_idle` and 7 is past the end. The unit variant
// `ended` ignores extra keys in an object but refuses an extra array element. In the array form of
// `spawned`, five fields may follow the tag, and a sixth is refused.
TEST(SessionSubagentEvent, OptionalFieldsLeftOutAndUnitEnd) {
  expect_rewrites<SessionSubagentEvent>({
      {R"({"kind":"spawned","tool_use_id":"t1","name":null})", R"({"kind":"spawned","tool_use_id":"t1","background":false})"},
      {R"(["spawned","t1","scout"])", R"({"kind":"spawned","tool_use_id":"t1","name":"scout","background":false})"},
      {R"({"kind":"spawned","tool_use_id":"t1","background":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["spawned"])", "refused: invalid length 0, expected struct variant SessionSubagentEvent::Spawned with 5 elements"},
      {R"(["spawned","t1",null,null,null,true,1])", "refused: invalid length 6, expected 5 elements in sequence"},
      {R"({"kind":"returned","tool_use_id":"t1"})", "refused: missing field `failed`"},
      {R"(["returned","t1"])", "refused: invalid length 1, expected struct variant SessionSubagentEvent::Returned with 2 elements"},
      {R"(["started","a1"])", R"({"kind":"started","agent_id":"a1"})"},
      {R"({"kind":"messaged","to":"lead","text":"hi"})", R"({"kind":"messaged","to":"lead"})"},
      {R"({"kind":"ended","agent_id":"a1"})", R"({"kind":"ended"})"},
      {R"(["ended",1])", "refused: invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":4,"name":"x"})", R"({"kind":"teammate_idle","name":"x"})"},
      {R"({"kind":7})", "refused: invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"kind":"teammate-idle","name":"x"})",
       "refused: unknown variant `teammate-idle`, expected one of `spawned`, `returned`, `started`, `stopped`, "
       "`teammate_idle`, `messaged`, `ended`"},
  });
}

}  // namespace
}  // namespace wendro::family1test
