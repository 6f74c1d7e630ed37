// Pairing values: tags by name and position, absent times written as null, optional expiry and
// redaction of secrets.

#include "protocol/pairing/pairing.hpp"
#include "protocol/rec/format.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The tag may be a name or a number. Numbers count from 0 in the order of the error text, so 1 is
// weak, 5 is malformed and 6 is out of range.
TEST(PairFailure, TagsByNameAndPosition) {
  // Keys that the chosen variant does not have are dropped: weak with until_ms is written without
  // it. For locked the time is required, and its absence is reported by field name in an object
  // but by length in an array.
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

// Only state is required. The smallest 64-bit signed number must survive as a time, so times are
// not clamped or checked for sign.
TEST(PairingStatus, EveryKeyWrittenAbsentTimesAsNull) {
  // Here state is an ordinary enum field and not the tag of the record, so a number is refused,
  // unlike the numeric `kind` above. Booleans are strict too: neither 1 nor the string "true" is
  // taken for true. The array form follows the order of the written keys.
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

// Unlike the times of PairingStatus, an absent reason is not written as null. A missing key and an
// explicit null therefore both give the same output without the key.
TEST(TokenRotationNode, ReasonLeftOutWhenNone) {
  // The bad id is refused at its first character, which the message counts as position 0.
  expect_rewrites<TokenRotationNode>({
      {R"({"node_id":"$1","name":"n"})", R"({"node_id":"$1","name":"n"})"},
      {R"({"node_id":"$1","name":"n","reason":null})", R"({"node_id":"$1","name":"n"})"},
      {R"(["$1","n","offline"])", R"({"node_id":"$1","name":"n","reason":"offline"})"},
      {R"({"node_id":"$1"})", "refused: missing field `name`"},
      {R"({"node_id":"x","name":"n"})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
  });
}

// The mode decides which keys count: clear drops a secret that comes with it, while custom insists
// on one. The expiry may be missing and is then written as null, but single_use has no default and
// may not be null.
TEST(PairingSecretRequest, OptionalExpiryAndRedactedSecret) {
  // The length in an array error is the position of the first missing value without a default. For
  // `["generate"]` the expiry at position 0 is filled in and single_use at position 1 is missing,
  // so the error says 1. For custom with a secret, positions 0 and 1 are settled and the error
  // says 2.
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
  // This row is read by hand because the table compares written JSON, whereas here the debug text
  // matters.
  auto v = json::parse(R"({"mode":"custom","secret":"hunter2hunter2hunter2","single_use":true})");
  auto r = rec::read<PairingSecretRequest>(*v);
  ASSERT_TRUE(r);
  // The whole text is compared, so the test also notices if the other fields disappear or if the
  // placeholder changes.
  EXPECT_EQ(fmt::format("{}", rec::dbg(*r)), "Custom { secret: <redacted>, expires_in_secs: None, single_use: true }");
}

TEST(AdoptCredential, FieldsAndRedaction) {
  // Each kind has its own key for its credential: token needs `token`, pairing_code needs `code`.
  // A number is not converted to a string.
  expect_rewrites<AdoptCredential>({
      {R"({"kind":"token"})", "refused: missing field `token`"},
      {R"({"kind":"pairing_code","code":5})", "refused: invalid type: integer `5`, expected a string"},
      {R"(["token","t"])", R"({"kind":"token","token":"t"})"},
  });
  // The two variants hold their secret in different fields, so each needs its own check for
  // redaction.
  for (const char* text : {R"({"kind":"token","token":"s3cr3t"})", R"({"kind":"pairing_code","code":"s3cr3t"})"}) {
    auto r = rec::read<AdoptCredential>(*json::parse(text));
    ASSERT_TRUE(r);
    // The alternate debug form is used here, the compact one in the test of PairingSecretRequest.
    EXPECT_EQ(fmt::format("{:#}", rec::dbg(*r)).find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
}  // namespace wendro::protocoltest
