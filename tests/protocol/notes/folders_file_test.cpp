/*
 * Checks the text form of the folders file by reading it, writing it back and comparing the result
 * or the refusal. Known keys come first in a fixed order and folders are sorted by name. Unknown
 * keys survive at the top level and inside a folder, so rewriting a file does not lose them.
 */
#include "protocol/notes/folders_file.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

// Folds both outcomes into one string, so a refusal is compared just like written text.
std::string rewrite(std::string_view text) {
  auto f = read_folders_file(text);
  return f ? write_folders_file(*f) : "refused: " + f.error().message();
}

TEST(FoldersFile, KeepsWhatItDoesNotKnow) {
  EXPECT_EQ(rewrite(R"({"version":1})"), "{\n  \"version\": 1,\n  \"folders\": {}\n}");
  // The input has the folders and top-level keys out of order. A null color is dropped, leaving
  // `"a": {}`, but the null inside the unknown `zeta` is kept.
  EXPECT_EQ(rewrite(R"({"zeta":{"b":[1,2],"a":null},"folders":{"b/c":{"color":"red","pinned":"yes"},)"
                    R"("a":{"color":null}},"version":1})"),
            "{\n  \"version\": 1,\n  \"folders\": {\n    \"a\": {},\n    \"b/c\": {\n      \"color\": \"red\",\n"
            "      \"pinned\": \"yes\"\n    }\n  },\n  \"zeta\": {\n    \"b\": [\n      1,\n      2\n    ],\n"
            "    \"a\": null\n  }\n}");
  // A repeated folder name is no error: the later entry replaces the earlier, so blue wins. A
  // repeated `version` is refused in the test below.
  EXPECT_EQ(rewrite(R"({"version":1,"folders":{"a":{"color":"red"},"a":{"color":"blue"}}})"),
            "{\n  \"version\": 1,\n  \"folders\": {\n    \"a\": {\n      \"color\": \"blue\"\n    }\n  }\n}");
}

TEST(FoldersFile, Refusals) {
  EXPECT_EQ(rewrite(R"([1,{}])"), "refused: invalid type: sequence, expected struct FoldersFile");
  // Only the start is compared, because text may follow the quoted part of the message.
  EXPECT_TRUE(rewrite(R"({"folders":{}})").starts_with("refused: missing field `version`")) << rewrite(R"({"folders":{}})");
  EXPECT_TRUE(rewrite(R"({"version":1,"version":1})").starts_with("refused: duplicate field `version`"));
  EXPECT_TRUE(rewrite(R"({"version":1,"folders":{"a":{"color":1}}})").starts_with("refused: invalid type"));
}

}  // namespace
}  // namespace wendro
