#include "util/timestamp.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

struct TextCase {
  std::string_view text;
  std::string_view expected;  // the written form, or the reason
};

TEST(TimestampParse, LenientFormsConvertToUtc) {
  const TextCase cases[] = {
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01 08:00:00Z", "2024-05-01T08:00:00Z"},
      {"2024-5-1t8:0:0 utc", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00z", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00UtC", "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00-04:30", "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00\u221204:30", "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00-0430", "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00-04 30", "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00-04: :30", "2024-05-01T08:00:00Z"},
      {" 2024- 05- 01T 08: 00: 00 Z \t", "2024-05-01T08:00:00Z"},
      {"2024-05-01  08:00:00Z", "2024-05-01T08:00:00Z"},
      {"+002024-05-01T08:00:00Z", "2024-05-01T08:00:00Z"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z"},
      {"2024-12-31T23:59:00-23:59", "2025-01-01T23:58:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00.500Z"},
      {"2024-05-01T08:00:00.000Z", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00.1234567891Z", "2024-05-01T08:00:00.123456789Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"-0001-12-31T00:00:00Z", "-0001-12-31T00:00:00Z"},
      {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.25Z", "2016-12-31T23:59:60.250Z"},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->to_rfc3339(), c.expected);
  }
}

TEST(TimestampParse, Reasons) {
  constexpr std::string_view invalid = "input contains invalid characters";
  constexpr std::string_view premature = "premature end of input";
  constexpr std::string_view trailing = "trailing input";
  constexpr std::string_view range = "input is out of range";
  constexpr std::string_view impossible = "no possible date and time matching input";
  const TextCase cases[] = {
      {"", premature},
      {"2024-05-01", premature},
      {"2024-05-01T08:00", premature},
      {"2024-05-01T08:00:00", premature},
      {"2024-05-01T08:00:00.", premature},
      {"2024-05-01T08:00:00+02", premature},
      {"2024-05-01T08:00:00+02:0", premature},
      {"2024-05-01T08:00:00UT", premature},
      {"2024-05-01T08:00:00Zx", trailing},
      {"2024-05-01T08:00:00Z 1", trailing},
      {"2024-05-01T08:00:00+02:00:00", trailing},
      {"2024-05-01X08:00:00Z", invalid},
      {"2024/05/01T08:00:00Z", invalid},
      {"20245-05-01T08:00:00Z", invalid},
      {"2024-015-01T08:00:00Z", invalid},
      {"1714550400", invalid},
      {"2024-05-01T08:00:00.Z", invalid},
      {"2024-05-01T08:00:00,5Z", invalid},
      {"2024-05-01T08:00:00+2:00", invalid},
      {"2024-05-01T08:00:00 GMT", invalid},
      {"2024-05-01T08:00:00UTX", invalid},
      {"2024-05-01T08.00:00Z", invalid},
      {"2024-13-01T08:00:00Z", range},
      {"2024-00-01T08:00:00Z", range},
      {"2024-05-00T08:00:00Z", range},
      {"2024-05-32T08:00:00Z", range},
      {"2024-05-01T24:00:00Z", range},
      {"2024-05-01T08:60:00Z", range},
      {"2024-05-01T08:00:61Z", range},
      {"2024-05-01T08:00:00+24:00", range},
      {"2024-05-01T08:00:00-23:60", range},
      {"+1000000-01-01T00:00:00Z", range},
      {"2024-02-30T00:00:00Z", impossible},
      {"2023-02-29T00:00:00Z", impossible},
      {"1900-02-29T00:00:00Z", impossible},
      {"2024-04-31T00:00:00Z", impossible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_FALSE(t) << t->to_rfc3339();
    EXPECT_EQ(t.error().message(), c.expected);
  }
}

TEST(TimestampWrite, FractionOnlyWhenNonZeroWithFewestExactDigits) {
  const std::pair<Timestamp, std::string_view> cases[] = {
      {Timestamp(), "1970-01-01T00:00:00Z"},
      {Timestamp(0, 500'000'000), "1970-01-01T00:00:00.500Z"},
      {Timestamp(0, 120'000'000), "1970-01-01T00:00:00.120Z"},
      {Timestamp(0, 1'000), "1970-01-01T00:00:00.000001Z"},
      {Timestamp(0, 123'456'000), "1970-01-01T00:00:00.123456Z"},
      {Timestamp(0, 1), "1970-01-01T00:00:00.000000001Z"},
      {Timestamp(0, 100'000'010), "1970-01-01T00:00:00.100000010Z"},
      {Timestamp(-1, 0), "1969-12-31T23:59:59Z"},
      {Timestamp::from_unix_ms(-1), "1969-12-31T23:59:59.999Z"},
      {Timestamp::from_unix_ms(1714550400250), "2024-05-01T08:00:00.250Z"},
      {Timestamp(-62135596800, 0), "0001-01-01T00:00:00Z"},
      {Timestamp(-62135596801, 0), "0000-12-31T23:59:59Z"},
      {Timestamp(-62167219201, 0), "-0001-12-31T23:59:59Z"},
      {Timestamp(253402300800, 0), "+10000-01-01T00:00:00Z"},
      // Extra nanos on the last second of a minute are a leap second; elsewhere they carry.
      {Timestamp(59, 1'000'000'000), "1970-01-01T00:00:60Z"},
      {Timestamp(-1, 1'500'000'000), "1969-12-31T23:59:60.500Z"},
      {Timestamp(30, 1'500'000'000), "1970-01-01T00:00:31.500Z"},
  };
  for (const auto& [t, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(t.to_rfc3339(), text);
  }
}

TEST(TimestampWrite, WrittenFormReadsBackToTheSameInstant) {
  const std::int64_t seconds[] = {0, -1, 59, -86401, 951782400, 1714550400, -62167219200, 253402300799, -9000000000000};
  const std::uint32_t nanos[] = {0, 1, 999'999'999, 250'000'000, 1'000'000'000, 1'999'999'999};
  for (const auto s : seconds) {
    for (const auto n : nanos) {
      const Timestamp t(s, n);
      const std::string text = t.to_rfc3339();
      SCOPED_TRACE(text);
      auto back = Timestamp::parse_rfc3339(text);
      ASSERT_TRUE(back) << back.error().message();
      if (n < 1'000'000'000 || (s % 60 + 60) % 60 == 59)
        EXPECT_EQ(*back, t);
      else
        EXPECT_EQ(*back, Timestamp(s + 1, n - 1'000'000'000));
    }
  }
}

TEST(TimestampOrder, LeapSecondSortsInsideItsMinute) {
  const Timestamp before(59, 999'999'999), leap = *Timestamp::parse_rfc3339("1970-01-01T00:00:60Z"),
                  after(60, 0);
  EXPECT_LT(before, leap);
  EXPECT_LT(leap, after);
}

TEST(CalendarDate, ReadsAndWrites) {
  const TextCase good[] = {
      {"2024-05-01", "2024-05-01"},
      {"2024-5-1", "2024-05-01"},
      {"2024-02-29", "2024-02-29"},
      {"-0044-03-15", "-0044-03-15"},
      {"0000-01-01", "0000-01-01"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto d = CalendarDate::parse(c.text);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->to_string(), c.expected);
  }
  EXPECT_EQ(CalendarDate::parse("2024-05-01")->month, 5);

  const TextCase bad[] = {
      {"2024-05", "premature end of input"},
      {"2024-05-01T00:00:00Z", "trailing input"},
      {"2024/05/01", "input contains invalid characters"},
      {"2024-13-01", "input is out of range"},
      {"2023-02-29", "no possible date and time matching input"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto d = CalendarDate::parse(c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace wendro

namespace wendro {
namespace {

TEST(TimestampStamps, AStampAfterTheStoredOneCarriesIntoTheSeconds) {
  constexpr Timestamp stored(100, 999'999'500);
  static_assert(stored.plus_nanos(1000) == Timestamp(101, 500));
  static_assert(Timestamp(7, 0).plus_nanos(1'000'000) == Timestamp(7, 1'000'000));
  EXPECT_EQ(stamp_after(Timestamp(50, 0), stored, 1000), Timestamp(101, 500));  // the clock is behind
  EXPECT_EQ(stamp_after(stored, stored, 1000), Timestamp(101, 500));            // the same instant
  EXPECT_EQ(stamp_after(Timestamp(200, 1), stored, 1000), Timestamp(200, 1));   // the clock has passed it
  // What comes out reads back as the same instant, not as a leap second.
  const auto text = stored.plus_nanos(1000).to_rfc3339();
  EXPECT_EQ(Timestamp::parse_rfc3339(text).value(), Timestamp(101, 500)) << text;
}

}  // namespace
}  // namespace wendro
