// The key rules every store reads keys and prefixes by.

#include <gtest/gtest.h>

#include "util/object_store/object_path.hpp"

namespace wendro::object_store {
namespace {

TEST(ObjectPath, Table) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;  // none: refused
  };
  const Case cases[] = {
      {"a", "a"},
      {"a/b.md", "a/b.md"},
      {"/a/b/", "a/b"},        // one slash dropped at each end
      {"Práce/plan.md", "Práce/plan.md"},
      {"100%25.md", "100%25.md"},  // nothing is decoded
      {"a\\b", "a\\b"},            // a backslash is an ordinary character
      {".wendro-backup/x", ".wendro-backup/x"},
      {"..a/b..", "..a/b.."},
      {"", ""},  // the root
      {"/", ""},
      {"//", ""},
      {"//a", std::nullopt},  // only one slash is dropped at each end
      {"a//b", std::nullopt},
      {"a/", "a"},
      {"a//", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/../b", std::nullopt},
      {"../etc/passwd", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"a\nb", std::nullopt},
      {"a\x7f", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_object_path(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in << " read as " << *got;
    }
  }
}

TEST(ObjectPath, KeyNamesAnObject) {
  EXPECT_EQ(parse_object_key("/a/").value(), "a");
  for (std::string_view root : {"", "/"}) {
    auto r = parse_object_key(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "empty object key");
  }
}

}  // namespace
}  // namespace wendro::object_store
