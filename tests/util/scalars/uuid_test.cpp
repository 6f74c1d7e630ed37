#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace wendro {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsEveryForm) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10b1-426F-9247-bb680e5fe0c8",
  };
  for (const auto text : forms) {
    SCOPED_TRACE(text);
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->to_string(), kCanonical);
  }
}

TEST(UuidParse, NilReadsAndWrites) {
  auto u = Uuid::parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->is_nil());
  EXPECT_EQ(*u, Uuid());
  EXPECT_FALSE(Uuid::parse(kCanonical)->is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidParse, Reasons) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  const Case cases[] = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e5504410b1426f9247bb680e5fe0c800", "invalid length: found 34"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-0", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c", "invalid group length in group 3: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 35"},
      {"67e55044_10b1_426f_9247_bb680e5fe0c8", "invalid character: found `_` at 8"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "invalid character: found `\xc3\xa9` at 35"},
      // Positions count in the whole text, wrapper included.
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cZ", "invalid character: found `Z` at 44"},
      // The prefix is lower case only; a lone brace is no wrapper.
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 0"},
      // Inside a wrapper only the hyphenated form stands.
      {"{67e5504410b1426f9247bb680e5fe0c80000}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xff", "non-UTF8 input"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8\xff", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), c.reason);
  }
}

// The hyphenated form is read eight digits at a time; every one-byte change of it must read
// as the same change of the plain 32-digit form does, whose reader goes digit by digit.
TEST(UuidParse, HyphenatedFormMatchesDigitByDigitReading) {
  const std::string canonical(kCanonical);
  for (std::size_t at = 0; at < canonical.size(); ++at) {
    if (at == 8 || at == 13 || at == 18 || at == 23) continue;
    for (int byte = 1; byte < 256; ++byte) {
      std::string text = canonical;
      text[at] = static_cast<char>(byte);
      std::string digits;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) digits += text[i];
      const auto hyphenated = Uuid::parse(text);
      const auto plain = Uuid::parse(digits);
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
      ASSERT_EQ(hyphenated.has_value(), plain.has_value());
      if (plain) {
        EXPECT_EQ(*hyphenated, *plain);
      }
    }
  }
}

TEST(UuidBytes, FromBytesNeedsSixteen) {
  const std::string bytes("\x67\xe5\x50\x44\x10\xb1\x42\x6f\x92\x47\xbb\x68\x0e\x5f\xe0\xc8", 16);
  auto u = Uuid::from_bytes(bytes);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), kCanonical);
  EXPECT_EQ(Uuid::from_bytes(bytes.substr(0, 15)).error().message(), "invalid length: expected 16 bytes, found 15");
  EXPECT_EQ(Uuid::from_bytes(bytes + "x").error().message(), "invalid length: expected 16 bytes, found 17");
}

TEST(UuidV4, SetsVersionAndVariantAndDiffers) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid u = Uuid::v4();
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(u.to_string()), u);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidHash, DistinguishesEitherHalf) {
  std::array<std::uint8_t, 16> a{}, b{};
  b[15] = 1;
  std::array<std::uint8_t, 16> c{};
  c[0] = 1;
  const std::hash<Uuid> h;
  EXPECT_NE(h(Uuid(a)), h(Uuid(b)));
  EXPECT_NE(h(Uuid(a)), h(Uuid(c)));
  EXPECT_NE(h(Uuid(b)), h(Uuid(c)));
}

}  // namespace
}  // namespace wendro
