// Path arguments made absolute before they are sent: absolute forms kept as typed, existing
// paths resolved through their links, others joined to the current directory.

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "client/arg_helpers.hpp"

namespace wendro::client {
namespace {

namespace fs = std::filesystem;

TEST(AbsolutePathArg, AbsoluteFormsAreKeptAndOthersAreResolvedOrJoined) {
  const auto cwd = fs::current_path();
  struct Case {
    std::string typed, sent;
  } cases[] = {
      {"/srv/../etc", "/srv/../etc"},  // absolute: not even folded
      {"C:\\work", "C:\\work"},
      {"C:/work", "C:/work"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"C:relative", (cwd / "C:relative").string()},  // a drive without a slash is relative
      {"no-such-dir/../x", (cwd / "no-such-dir/../x").string()},
      {"", cwd.string()},
      {".", fs::canonical(cwd).string()},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_path_arg(c.typed), c.sent) << c.typed;
}

TEST(AbsolutePathArg, AnExistingPathIsResolvedThroughItsLinks) {
  std::string pattern = (fs::temp_directory_path() / "wendro-args-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = fs::canonical(pattern);
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  const auto typed = fs::relative(root / "link", fs::current_path()).string();
  EXPECT_EQ(absolute_path_arg(typed), (root / "real").string()) << typed;
  fs::remove_all(root);
}

TEST(TomlStringLiteral, QuotesAndEscapes) {
  EXPECT_EQ(toml_string_literal("plain"), "\"plain\"");
  EXPECT_EQ(toml_string_literal("a \"b\"\\c\n"), "\"a \\\"b\\\"\\\\c\\n\"");
}

}  // namespace
}  // namespace wendro::client
