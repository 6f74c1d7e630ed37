// GitRefOp: tags, positions and array forms, and their writing.

#include "protocol/git/git_ref_op.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Covers both directions. The op can be given by name or by its position in the list of names,
// counted from 0, so 12 is reword and 14 is the first number out of range. In array form the op
// comes first and is not counted in the lengths: ["fetch","origin","x"] has length 2.
TEST(GitRefOp, Reading) {
  const char* modes = "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`";
  // An empty second text means the input is accepted. Unknown members are ignored, as with rev on
  // abort, but a repeated op is refused.
  expect_cases<GitRefOp>({
      {R"({"op":"reset","target":"HEAD~1","mode":"hard"})", ""},
      {R"({"op":"reset","target":"HEAD~1","mode":{"soft":null}})", ""},
      {R"({"op":"reset","target":"HEAD~1"})", "missing field `mode`"},
      {R"({"op":"reset","target":"HEAD~1","mode":"Hard"})", modes},
      {R"({"op":"delete_branch","name":"topic","force":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"create_tag","name":"release","message":"x"})", "missing field `target`"},
      {R"({"op":"reword","message":""})", ""},
      {R"({"op":"create_branch","name":"b","start":"main","checkout":true,"op":"abort"})", "duplicate field `op`"},
      {R"({"op":"abort","rev":"x"})", ""},
      {R"({"op":12,"message":"m"})", ""},
      {R"({"op":14})", "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {R"(["fetch","origin","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["create_branch","b"])", "invalid length 1, expected struct variant GitRefOp::CreateBranch with 3 elements"},
      {R"({"op":"push"})",
       "unknown variant `push`, expected one of `checkout`, `create_branch`, `rename_branch`, `delete_branch`, "
       "`create_tag`, `delete_tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
  });
  struct Written {
    const char* input;
    const char* json;
  };
  // Output starts with op whatever the input order, and uses the name even if a number was read.
  // An unset message or remote is left out, whereas force is written as false.
  const Written written[] = {
      {R"(["create_tag","release","HEAD"])", R"({"op":"create_tag","name":"release","target":"HEAD"})"},
      {R"({"op":"create_tag","name":"r","target":"t","message":null})", R"({"op":"create_tag","name":"r","target":"t"})"},
      {R"(["fetch"])", R"({"op":"fetch"})"},
      {R"({"op":"fetch","remote":"origin"})", R"({"op":"fetch","remote":"origin"})"},
      {R"({"op":"delete_branch","name":"topic"})", R"({"op":"delete_branch","name":"topic","force":false})"},
      {R"({"op":12,"message":"m"})", R"({"op":"reword","message":"m"})"},
      {R"({"mode":{"soft":{}},"op":"reset","target":"x"})", R"({"op":"reset","target":"x","mode":"soft"})"},
      {R"({"op":"abort","rev":"x"})", R"({"op":"abort"})"},
  };
  for (const Written& w : written) EXPECT_EQ(rec::to_json(read_ok<GitRefOp>(w.input)), w.json) << w.input;
}

}  // namespace
}  // namespace wendro::recordtest
