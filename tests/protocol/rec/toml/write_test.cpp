// Writing declared records as TOML: declaration order, omissions, and values TOML cannot hold.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wendro::tomltest {
namespace {

TEST(TomlWrite, DeclarationOrderAndOmissions) {
  Outer x;
  x.id = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  x.color = Color::dark_blue;
  x.items = {{"a", 1, std::nullopt}, {"b", 2, "n"}};
  x.secret = "never written";
  auto text = rec::write_toml(x);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "small = 0\nport = 9178\nmid = 0\nbig = 0\nstamp = 0\nid = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
            "color = \"dark_blue\"\ntags = []\n\n[[items]]\nname = \"a\"\nport = 1\n\n[[items]]\nname = \"b\"\n"
            "port = 2\nnote = \"n\"\n\n[env]\n\n[zones]\n");
}

TEST(TomlWrite, ReadBackGivesTheSameRecord) {
  Outer x;
  x.small = 255;
  x.big = 9223372036854775807u;
  x.stamp = -5;
  x.inner = Inner{"in", 3, "multi\nline \"quoted\" \\ text"};
  x.env = {{"A", "1"}, {"B C", "x=y"}};
  x.zones = {{Uuid::v4(), Uuid::v4()}};
  x.args = std::vector<std::string>{};
  x.tags = {"one", "two"};
  x.flag = true;
  auto text = rec::write_toml(x);
  ASSERT_TRUE(text) << text.error().message();
  auto back = rec::read_toml_text<Outer>(*text);
  ASSERT_TRUE(back) << back.error().render();
  EXPECT_EQ(*back, x);
}

TEST(TomlWrite, UnsignedAboveTheLargestTomlIntegerFails) {
  Outer x;
  x.big = 9223372036854775808u;
  auto text = rec::write_toml(x);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message().find("9223372036854775808"), std::string::npos) << text.error().message();
}

TEST(TomlWrite, StringsThatAreNotUtf8Fail) {
  Outer value;
  value.tags = {"\xC3\x28"};
  Outer key;
  key.env = {{"k\xFF", "v"}};
  for (const Outer& x : {value, key}) {
    auto text = rec::write_toml(x);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "a string is not valid UTF-8 and cannot be written as TOML");
  }
}

}  // namespace
}  // namespace wendro::tomltest
