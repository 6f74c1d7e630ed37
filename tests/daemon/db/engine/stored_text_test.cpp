// Stored id and time columns that must hold what they claim: the canonical value, or the
// error under the caller's context.

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

TEST(StoredText, IdsAreCanonicalOrTheNamedError) {
  auto upper = stored_uuid("0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01", "invalid x id");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01");
  struct Case {
    std::string_view text, why;
  };
  for (Case c : {Case{"", "invalid length: found 0"}, Case{"0b3e1e47", "invalid length: found 8"},
                 Case{"not-a-uuid", "invalid character: found `n` at 0"}}) {
    auto r = stored_uuid(c.text, "invalid x id");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), fmt::format("invalid x id: UUID parsing failed: {}", c.why));
  }
}

TEST(StoredText, TimesAreReadInAnyOffsetOrTheNamedError) {
  auto t = stored_time("2025-03-04T07:06:07.5+02:00", "invalid x time");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_time_millis(*t), "2025-03-04T05:06:07.500Z");
  auto bad = stored_time("2025-03-04 05:06", "invalid x time");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid x time: input contains invalid characters");
}

}  // namespace
}  // namespace wendro::db
