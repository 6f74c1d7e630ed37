#include "daemon/migration/journal/digest.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro::migration {
namespace {

std::string digest_of(std::string_view text) { return journal_value_digest(*json::parse(text)); }

TEST(JournalDigest, EqualValuesEqualDigests) {
  // Member order does not count, at any depth; array order does.
  EXPECT_EQ(digest_of(R"({"a":1,"b":{"x":[1,2],"y":null}})"), digest_of(R"({"b":{"y":null,"x":[1,2]},"a":1})"));
  EXPECT_NE(digest_of(R"({"x":[1,2]})"), digest_of(R"({"x":[2,1]})"));
  // The compact text is what is hashed: spaces in the source do not count.
  EXPECT_EQ(digest_of(R"({ "a" : "b" })"), "db4a7ecb114bc66c623a06c4ff6fe8daa2f49cc270ebbf7a1f81e22ab061c837");
  const std::string d = digest_of("[]");
  EXPECT_EQ(d.size(), 64u);
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(d, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");  // SHA-256 of "[]"
}

}  // namespace
}  // namespace wendro::migration
