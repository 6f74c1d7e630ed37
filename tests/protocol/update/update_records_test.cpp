// Client artifacts and resolved feature flags: required signatures, defaults, and what the
// writer leaves out.

#include <fmt/format.h>

#include "protocol/update/client_artifact.hpp"
#include "protocol/update/feature_flags.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The text in `fields` has no braces, so each case can add its own last members and close the
// object. An absent build_date becomes an empty string, but absent signatures are refused; an
// empty list has to be written out.
TEST(ClientArtifactInfo, RequiredSignaturesAndDefaultBuildDate) {
  const std::string fields = R"("kind":"cli","platform":"linux-x64","version":"1.2.3","sha256":"ab","size":5)";
  // The length in a refusal is the position where a needed element was missing, not the number
  // given. Five elements are supplied in the `invalid length 6` case: build_date at index 5 takes
  // its default, then filename at index 6 has none.
  expect_rewrites<ClientArtifactInfo>({
      {"{" + fields + R"(,"filename":"f","signatures":[]})",
       "{" + fields + R"(,"build_date":"","filename":"f","signatures":[]})"},
      {"{" + fields + R"(,"filename":"f"})", "refused: missing field `signatures`"},
      {R"({"kind":"daemon"})", "refused: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
      {R"(["cli","p","v","s",-1])", "refused: invalid value: integer `-1`, expected u64"},
      {R"(["cli","p","v","s",1])", "refused: invalid length 6, expected struct ClientArtifactInfo with 8 elements"},
      {R"(["cli","p","v","s",1,"","f",[],null])", "refused: invalid length 9, expected 8 elements in sequence"},
      {"{" + fields + R"(,"filename":"f","signatures":[{"key_id":"k"}]})", "refused: missing field `sig`"},
  });
}

// The remote state may be null, absent or cut off the end of an array, and its key is then not
// written. The source has no default, so two elements are too few and three are enough. Output
// order is fixed: source comes before remote even when the input had them the other way round.
TEST(ResolvedFeature, RemoteStateLeftOutWhenNone) {
  expect_rewrites<ResolvedFeature>({
      {R"({"id":"f","enabled":true,"source":"remote","remote":null})", R"({"id":"f","enabled":true,"source":"remote"})"},
      {R"(["f",false,"cluster"])", R"({"id":"f","enabled":false,"source":"cluster"})"},
      {R"(["f",false])", "refused: invalid length 2, expected struct ResolvedFeature with 4 elements"},
      {R"({"id":"f","enabled":true,"remote":{"state":"rollout","percent":25},"source":"node"})",
       R"({"id":"f","enabled":true,"source":"node","remote":{"state":"rollout","percent":25}})"},
      {R"({"id":"f","enabled":true,"source":"node","remote":{"state":"rollout"}})", "refused: missing field `percent`"},
      {R"({"id":"f","enabled":true,"source":"flag"})",
       "refused: unknown variant `flag`, expected one of `default`, `remote`, `early_access`, `cluster`, `node`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
