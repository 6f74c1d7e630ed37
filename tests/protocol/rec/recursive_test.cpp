// Types that hold themselves: their tables are built at start-up (this program would not start
// otherwise) and every operation reaches the nested levels through them.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wendro::rectest {
namespace {

TEST(RecursiveTypes, RecordThroughAListRoundTripsAtEveryDepth) {
  const std::string text =
      R"({"name":"root","children":[{"name":"a","children":[{"name":"a1"}]},)"
      R"({"name":"b","spare":[{"name":"b1","children":[{"name":"b2"}]}]}]})";
  auto tree = rec::read_text<TreeNode>(text);
  ASSERT_TRUE(tree) << tree.error().message();
  // Checked with ASSERT since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].children.at(0).name, "a1");
  ASSERT_TRUE(tree->children[1].spare);
  EXPECT_EQ(tree->children[1].spare->at(0).children.at(0).name, "b2");
  // The output equals the input because empty `children` and an unset `spare` are not written:
  // `a1` goes out as `{"name":"a1"}`. The debug text below shows both.
  EXPECT_EQ(rec::to_json(*tree), text);
  EXPECT_EQ(rec::debug(tree->children[0]),
            R"(TreeNode { name: "a", children: [TreeNode { name: "a1", children: [], spare: None }], spare: None })");
}

TEST(RecursiveTypes, RefusalDeepInsideNamesTheInnermostValue) {
  EXPECT_EQ(refusal<TreeNode>(R"({"name":"r","children":[{"name":"a","children":[{"name":1}]}]})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(refusal<TreeNode>(R"({"name":"r","spare":[{"children":[]}]})"), "missing field `name`");
  auto r = rec::read_text<TreeNode>(R"({"name":"r","children":[{"name":"a","children":{}}]})");
  ASSERT_FALSE(r);
  // read_text adds the position, which is the end of the failing value: `{}` opens at column 48
  // and closes at 49.
  EXPECT_EQ(r.error().message(), "invalid type: map, expected a sequence at line 1 column 49");
}

TEST(RecursiveTypes, TaggedEnumerationHoldingListsOfItself) {
  const std::string text =
      R"({"op":"group","items":[{"op":"leaf","value":2},{"op":"group","items":[{"op":"leaf"}]}]})";
  auto e = rec::read_text<Expr>(text);
  ASSERT_TRUE(e) << e.error().message();
  const auto& outer = std::get<Expr::Group>(e->v);
  ASSERT_EQ(outer.items.size(), 2u);
  EXPECT_EQ(std::get<Expr::Leaf>(outer.items[0].v).value, 2u);
  const auto& inner = std::get<Expr::Group>(outer.items[1].v);
  // The inner leaf has no `value` and reads as 0; on writing, a 0 is left out again, which is what
  // lets the text come back unchanged.
  EXPECT_EQ(std::get<Expr::Leaf>(inner.items.at(0).v).value, 0u);
  EXPECT_EQ(rec::to_json(*e), text);
  EXPECT_EQ(rec::debug(outer.items[1]), "Group { items: [Leaf { value: 0 }] }");
  // The unknown tag sits two groups down, and the message lists the variants without the path to
  // it.
  EXPECT_EQ(refusal<Expr>(R"({"op":"group","items":[{"op":"group","items":[{"op":"branch"}]}]})"),
            "unknown variant `branch`, expected `group` or `leaf`");
}

}  // namespace
}  // namespace wendro::rectest
