/*
 * Reads JSON texts as the secret of a given forge kind and compares what is written back, so that
 * one string shows both the accepted fields and the defaults filled in. The kind passed in decides
 * which record the text is read as, since the text itself does not name it.
 */
#include "protocol/forge/forge_secret.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {
namespace {

// The secret read for `kind`, written back compactly; "refused: ..." when it does not read.
std::string reread(ForgeKind kind, std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "syntax";
  auto s = read_forge_secret(kind, *v);
  if (!s) return "refused: " + s.error().message();
  return rec::to_json(rec::AnyJson{forge_secret_value(*s)});
}

TEST(ForgeSecret, ReadByTheForgeKind) {
  struct Case {
    ForgeKind kind;
    const char* secret;
    const char* expected;
  };
  // For GitHub an empty array is enough and gives an empty token, while GitLab refuses an object
  // without `token`. Arrays fill fields by position, so six elements are too many for GitHub's
  // five. The written keys are sorted, and an unset `login` appears as null while an unset
  // `source` is left out.
  const Case cases[] = {
      {ForgeKind::Github, "[]", R"({"login":null,"token":"","updated_at":0})"},
      {ForgeKind::Github, R"({"token":"t","updated_at":3,"source":"gh_cli"})",
       R"({"login":null,"source":"gh_cli","token":"t","updated_at":3})"},
      {ForgeKind::Gitlab, R"(["glpat"])", R"({"base_url":null,"token":"glpat","updated_at":0,"user_id":null,"username":null})"},
      {ForgeKind::Gitlab, "{}", "refused: missing field `token`"},
      {ForgeKind::AzureDevops, R"(["az_cli"])",
       R"({"base_url":null,"display_name":null,"source":"az_cli","unique_name":null,"updated_at":0,"user_id":null})"},
      {ForgeKind::AzureDevops, R"({"source":"oauth"})", "refused: unknown variant `oauth`, expected `pat` or `az_cli`"},
      {ForgeKind::Github, R"(["t",null,1,null,null,"x"])", "refused: invalid length 6, expected 5 elements in sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread(c.kind, c.secret), c.expected) << c.secret;
}

}  // namespace
}  // namespace wendro
