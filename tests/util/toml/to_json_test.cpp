#include "util/toml/to_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/toml/parser.hpp"

using namespace wendro;
using toml::Span;

namespace {

std::string_view text_of(std::string_view text, Span s) { return text.substr(s.begin, s.size()); }

}  // namespace

TEST(TomlToJson, ValuesKeepTheirClassAndOrder) {
  const std::string text =
      "port = 9178\n"
      "neg = -1\n"
      "big = 9223372036854775807\n"
      "f = 1.0\n"
      "b = true\n"
      "when = 1979-05-27T07:32:00Z\n"
      "list = ['a', 2]\n"
      "[t]\n"
      "z = 1\n"
      "a = 2\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc);
  const toml::JsonDocument j = toml::to_json(*doc);
  const json::Value& v = j.value;
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v.find("port")->is_unsigned());
  EXPECT_EQ(v.find("port")->as_unsigned(), 9178u);
  EXPECT_TRUE(v.find("neg")->is_signed());
  EXPECT_EQ(v.find("big")->as_unsigned(), 9223372036854775807u);
  EXPECT_TRUE(v.find("f")->is_float());
  EXPECT_TRUE(v.find("b")->as_bool());
  EXPECT_EQ(v.find("list")->as_array()[0].as_string(), "a");

  // A date-time reads as the one-entry marker table holding its text.
  const json::Value& when = *v.find("when");
  ASSERT_TRUE(when.is_object());
  ASSERT_EQ(when.as_object().size(), 1u);
  EXPECT_EQ(when.as_object()[0].key, "$__toml_private_datetime");
  EXPECT_EQ(when.as_object()[0].value.as_string(), "1979-05-27T07:32:00Z");

  const json::Object& t = v.find("t")->as_object();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].key, "z");  // file order, not sorted
  EXPECT_EQ(t[1].key, "a");
}

TEST(TomlToJson, SpansFollowTheValueShape) {
  const std::string text =
      "when = 1979-05-27\n"
      "[cluster]\n"
      "peer_port = 70000\n"
      "[[cluster.peer_nodes]]\n"
      "host = \"a\"\n"
      "[[cluster.peer_nodes]]\n"
      "host = 5\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc);
  const toml::JsonDocument j = toml::to_json(*doc);
  const toml::SpanNode& root = j.spans;
  ASSERT_EQ(root.children.size(), 2u);

  const toml::SpanNode& when = root.children[0];
  EXPECT_EQ(text_of(text, when.key), "when");
  EXPECT_EQ(text_of(text, when.span), "1979-05-27");
  ASSERT_EQ(when.children.size(), 1u);  // the marker's text value
  EXPECT_EQ(text_of(text, when.children[0].span), "1979-05-27");

  const toml::SpanNode& cluster = root.children[1];
  EXPECT_EQ(text_of(text, cluster.span), "[cluster]");
  EXPECT_EQ(text_of(text, cluster.children[0].span), "70000");
  EXPECT_EQ(text_of(text, cluster.children[0].key), "peer_port");
  const toml::SpanNode& peers = cluster.children[1];
  ASSERT_EQ(peers.children.size(), 2u);
  const toml::SpanNode& second_host = peers.children[1].children[0];
  EXPECT_EQ(text_of(text, second_host.span), "5");

  // The json values carry the same ends.
  const json::Value& port = *j.value.find("cluster")->find("peer_port");
  EXPECT_EQ(port.end(), cluster.children[0].span.end);
  EXPECT_EQ(j.value.find("cluster")->as_object()[0].key_end, cluster.children[0].key.end);
}
