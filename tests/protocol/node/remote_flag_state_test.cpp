// RemoteFlagState: tags and unit variants with extra keys, and their writing.

#include "protocol/node/remote_flag_state.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Each kind of input mistake keeps its own wording. An integer outside 0 to 255 is an invalid
// value, while a fraction or null for percent is an invalid type.
TEST(RemoteFlagState, Reading) {
  // Array lengths leave out the tag, so `["rollout"]` reports length 0 and `["rollout",25,1]`
  // reports length 2.
  expect_cases<RemoteFlagState>({
      {R"({"state":"on","percent":50})", ""},
      {R"({"state":"rollout","percent":255})", ""},
      {R"({"state":"rollout"})", "missing field `percent`"},
      {R"(["rollout"])", "invalid length 0, expected struct variant RemoteFlagState::Rollout with 1 element"},
      {R"(["rollout",25,1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"state":"rollout","percent":256})", "invalid value: integer `256`, expected u8"},
      {R"({"state":"rollout","percent":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"state":"rollout","percent":12.5})", "invalid type: floating point `12.5`, expected u8"},
      {R"({"state":"rollout","percent":null})", "invalid type: null, expected u8"},
      {R"({"state":"Beta"})", "unknown variant `Beta`, expected one of `off`, `beta`, `rollout`, `on`"},
      {R"({"state":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum RemoteFlagState"},
  });
  // A number may stand for the tag, counted from 0 in the order off, beta, rollout, on. So 3 reads
  // as on and is written by name, while 4 is refused above.
  EXPECT_EQ(rec::to_json(read_ok<RemoteFlagState>(R"({"state":3})")), R"({"state":"on"})");
  // The array form is accepted when reading, but writing gives the object form.
  EXPECT_EQ(rec::to_json(read_ok<RemoteFlagState>(R"(["rollout",25])")), R"({"state":"rollout","percent":25})");
  // An optional field of this kind reads null as none.
  auto none = rec::read<std::optional<RemoteFlagState>>(json::Value());
  // There are two layers here: the outer result says that reading succeeded, the inner optional
  // that no value was there. The assertion must come first because the next line dereferences the
  // result.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace wendro::recordtest
