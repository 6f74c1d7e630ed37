#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, EncodesAndDecodesStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64::encode(plain), encoded);
    auto decoded = base64::decode(encoded);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    auto decoded = base64::decode(base64::encode(part));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
}

TEST(Base64, RefusesWithTheDecodersText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9v\xc3\xa9", "Invalid symbol 195, offset 4."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Z=m9", "Invalid symbol 61, offset 1."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid symbol 61, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      // A foreign character wins over a length fault.
      {"Zm9vY\n", "Invalid symbol 10, offset 5."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64::decode(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(Base64, UrlFormIsUnpaddedAndStrict) {
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff};
  EXPECT_EQ(base64::encode_url(bytes), "-_8");
  EXPECT_EQ(base64::encode_url(std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}), "YWJjZA");
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {"", ""},
      {"-_8", ""},
      {"YWJjZA", ""},
      {"YWI=", "Invalid symbol 61, offset 3."},
      {"+/8", "Invalid symbol 43, offset 0."},
      {"YW I", "Invalid symbol 32, offset 2."},
      {"YWJjZ", "Invalid input length: 5"},
      {"YWJ", "Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64::decode_url(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(base64::encode_url(*r), c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace wendro
