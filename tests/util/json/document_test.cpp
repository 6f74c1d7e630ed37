// The arena document against the tree reader over the corpus: both must report the same
// values, offsets and keys, or the same error text at the same offset; and the document's
// own conversion to a tree must give the tree reader's tree.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/json/corpus.hpp"
#include "util/json/document.hpp"
#include "util/json/parser.hpp"
#include "value_dump.hpp"

namespace wendro::json::testing {
namespace {

void dump_node(std::string& out, const Node& n) {
  switch (n.kind()) {
    case Kind::null: out += 'n'; break;
    case Kind::boolean: out += n.as_bool() ? 't' : 'f'; break;
    case Kind::unsigned_int: dump_unsigned(out, n.as_unsigned()); break;
    case Kind::signed_int: dump_signed(out, n.as_signed()); break;
    case Kind::floating: dump_float(out, n.as_float()); break;
    case Kind::string: dump_text(out, 's', n.as_string()); break;
    case Kind::array:
      out += '[';
      for (const Node& e : n.as_array()) dump_node(out, e);
      out += ']';
      break;
    case Kind::object:
      out += '{';
      for (const NodeMember& m : n.as_object()) {
        dump_text(out, 'k', m.key());
        dump_end(out, m.key_end);
        dump_node(out, m.value);
      }
      out += '}';
      break;
  }
  dump_end(out, n.end());
}

TEST(DocumentRead, AgreesWithTheTreeReader) {
  const std::vector<std::string> texts = json_corpus();
  ASSERT_GE(texts.size(), 3000u);
  for (const std::string& text : texts) {
    const auto tree = parse(text);
    const auto doc = Document::read(text);
    ASSERT_EQ(doc.has_value(), tree.has_value()) << text;
    if (!tree) {
      EXPECT_EQ(doc.error(), tree.error()) << text;
      continue;
    }
    std::string expected, from_nodes, from_conversion;
    dump_value(expected, *tree);
    dump_node(from_nodes, doc->root());
    dump_value(from_conversion, doc->root().to_value());
    EXPECT_EQ(from_nodes, expected) << text;
    EXPECT_EQ(from_conversion, expected) << text;
  }
}

// A short text lives inside its string object; the document must keep its views valid when
// it is moved.
TEST(DocumentRead, StringsSurviveMovingTheDocument) {
  for (const char* text : {R"("ab")", R"({"k":"v"})", R"(["x\ny"])"}) {
    auto read = Document::read(text);
    ASSERT_TRUE(read.has_value()) << text;
    Document moved = std::move(*read);
    Document again = std::move(moved);
    std::string expected, actual;
    dump_value(expected, *parse(text));
    dump_node(actual, again.root());
    EXPECT_EQ(actual, expected) << text;
  }
}

TEST(DocumentRead, FindAndKindChecks) {
  auto doc = Document::read(R"({"a":1,"b":"x","a":2})");
  ASSERT_TRUE(doc.has_value());
  const Node& root = doc->root();
  ASSERT_NE(root.find("a"), nullptr);
  EXPECT_EQ(root.find("a")->as_unsigned(), 1u);  // the first of a repeated key
  EXPECT_EQ(root.find("missing"), nullptr);
  EXPECT_THROW((void)root.find("b")->as_unsigned(), std::logic_error);
  EXPECT_THROW((void)root.as_array(), std::logic_error);
}

}  // namespace
}  // namespace wendro::json::testing
