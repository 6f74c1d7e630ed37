// Watch token listing entries and watch request bodies with their defaults.

#include "protocol/watch/watch_request.hpp"
#include "protocol/watch/watch_token.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Feeds JSON texts to the watch token and watch request records and compares what comes back: the
// record written out again, or the text of its refusal. Each pair holds an input and its expected
// result. A record may arrive as an object or as an array of its values in field order, and both
// forms end in the same written object. The cases together mark which fields have a default and
// which must be given.
TEST(WatchToken, ListingEntries) {
  // Shared by the object and the array case: the three times left out of the input come back as
  // explicit nulls.
  const std::string written_least =
      R"({"id":"i","label":"l","scopes":[],"created_at":"2024-01-02T03:04:05Z","last_used_at":null,)"
      R"("expires_at":null,"revoked_at":null})";
  // An array may stop once the fields without a default are given, so four elements pass and three
  // do not. Eight are one too many, even when the extra one is null.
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
  // The length in the refusal is the position of the first required value that is missing, not the
  // size of the array: ["hi"] has one element, keys at position 1 takes its default, and client_id
  // at position 2 yields "invalid length 2".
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
  // An unknown key is dropped on reading, and a null client_id is accepted here, unlike in the
  // terminal input above.
  expect_rewrites<WatchMessage>({
      {R"({"text":"t","client_id":null,"extra":[1,2]})", R"({"text":"t","client_id":null})"},
      {R"({"client_id":"$1"})", "refused: missing field `text`"},
  });
  // Null answers and an empty object stay distinct, and two items with the same request_id are
  // both kept in order.
  expect_rewrites<WatchApprove>({
      {R"({"items":[]})", R"({"items":[]})"},
      {R"({"items":[{"request_id":"r","digest":"d","answers":null},{"request_id":"r","digest":"d","answers":{}}]})",
       R"({"items":[{"request_id":"r","digest":"d","answers":null},{"request_id":"r","digest":"d","answers":{}}]})"},
      {R"({"items":[{"request_id":"r"}]})", "refused: missing field `digest`"},
      {R"({})", "refused: missing field `items`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
