#include "util/toml/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/toml/parser.hpp"

using namespace wendro;
using toml::ArrayForm;
using toml::Node;
using toml::TableForm;
using toml::Writer;

namespace {

std::string written(Writer& w) {
  auto text = w.finish();
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().to_string());
  return text ? *text : "";
}

Node reparsed(const std::string& text) {
  auto doc = toml::parse(text);
  EXPECT_TRUE(doc.has_value()) << text << "\n" << (doc ? "" : doc.error().render());
  return doc ? std::move(*doc) : Node();
}

// Equal trees up to the order of table entries (the layout moves plain values before tables).
bool same_content(const Node& a, const Node& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_float()) return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
  if (a.is_array()) {
    if (a.as_array().size() != b.as_array().size()) return false;
    for (std::size_t i = 0; i < a.as_array().size(); ++i)
      if (!same_content(a.as_array()[i], b.as_array()[i])) return false;
    return true;
  }
  if (!a.is_table()) return a == b;
  if (a.as_table().size() != b.as_table().size()) return false;
  for (const toml::Entry& e : a.as_table()) {
    const Node* other = b.find(e.key);
    if (!other || !same_content(e.value, *other)) return false;
  }
  return true;
}

}  // namespace

// Fields arrive in declaration order, tables between plain values; the layout puts the plain
// values first and each table after its parent.
TEST(TomlWriter, FixedLayoutOfADocument) {
  Writer w;
  w.key("bind").string("0.0.0.0");
  w.key("port").integer(9178);
  w.key("commands").begin_array(ArrayForm::of_tables).end_array();
  w.key("knowledge").begin_table();
  w.key("enabled").boolean(true);
  w.key("backup").begin_table().key("keep").integer(7).end_table();
  w.key("mode").string("local");
  w.end_table();
  w.key("env").begin_table().end_table();
  w.key("agents").begin_table();
  w.key("claude").begin_table().key("bin").string("claude").end_table();
  w.end_table();
  w.key("trusted_dirs").begin_array().string("/srv/a").string("/srv/b").end_array();
  w.key("allowed_origins").begin_array().string("https://x").end_array();
  w.key("vaults").begin_array(ArrayForm::of_tables);
  w.begin_table()
      .key("name")
      .string("Notes")
      .key("sync")
      .begin_table()
      .key("on")
      .boolean(false)
      .end_table()
      .end_table();
  w.begin_table().key("name").string("Work").end_table();
  w.end_array();
  w.key("managed_by_app").boolean(true);
  EXPECT_EQ(written(w),
            "bind = \"0.0.0.0\"\n"
            "port = 9178\n"
            "commands = []\n"
            "trusted_dirs = [\n"
            "    \"/srv/a\",\n"
            "    \"/srv/b\",\n"
            "]\n"
            "allowed_origins = [\"https://x\"]\n"
            "managed_by_app = true\n"
            "\n"
            "[knowledge]\n"
            "enabled = true\n"
            "mode = \"local\"\n"
            "\n"
            "[knowledge.backup]\n"
            "keep = 7\n"
            "\n"
            "[env]\n"
            "\n"
            "[agents.claude]\n"
            "bin = \"claude\"\n"
            "\n"
            "[[vaults]]\n"
            "name = \"Notes\"\n"
            "\n"
            "[vaults.sync]\n"
            "on = false\n"
            "\n"
            "[[vaults]]\n"
            "name = \"Work\"\n");
}

TEST(TomlWriter, ValuesInsideValuesStayOnOneLine) {
  Writer w;
  w.key("matrix").begin_array().begin_array().integer(1).integer(2).end_array().begin_array().end_array().end_array();
  w.key("point").begin_table(TableForm::inline_table).key("x").floating(1.5).key("y z").integer(-2).end_table();
  w.key("empty").begin_table(TableForm::inline_table).end_table();
  w.key("records").begin_array().begin_table(TableForm::inline_table).key("a").string("l1\nl2").end_table().end_array();
  w.key("table_only_tables").begin_table().key("e").begin_table().end_table().end_table();
  EXPECT_EQ(written(w),
            "matrix = [\n"
            "    [1, 2],\n"
            "    [],\n"
            "]\n"
            "point = { x = 1.5, \"y z\" = -2 }\n"
            "empty = {}\n"
            "records = [{ a = \"l1\\nl2\" }]\n"
            "\n"
            "[table_only_tables.e]\n");
}

TEST(TomlWriter, StringsAndKeysReadBackUnchanged) {
  const std::string samples[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      "\"leading and trailing\"",
      "tab\tbell\x07"
      "del\x7f"
      "esc\x1b",
      "line\nfeed",
      "\nstarts with a newline",
      "ends with a quote\"",
      "crlf\r\nlines\r\n",
      "three \"\"\" quotes\nand ''' more",
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7\n-----END PRIVATE "
      "KEY-----\n",
      "unicode \xC3\xA9 \xF0\x9F\x98\x80",
      "trailing backslash\\",
      "backslash before newline \\\nnext",
  };
  for (const std::string& s : samples) {
    Writer w;
    w.key(s).string(s);  // as a key and as a top-level value
    w.key("in_array").begin_array().string(s).string(s).end_array();
    w.key("inline").begin_table(TableForm::inline_table).key(s).string(s).end_table();
    const std::string text = written(w);
    Node doc = reparsed(text);
    ASSERT_TRUE(doc.find(s)) << text;
    EXPECT_EQ(doc.find(s)->as_string(), s) << text;
    EXPECT_EQ(doc.find("in_array")->as_array()[1].as_string(), s) << text;
    EXPECT_EQ(doc.find("inline")->find(s)->as_string(), s) << text;
  }
}

TEST(TomlWriter, NumbersAndDateTimesReadBackUnchanged) {
  const double floats[] = {0.1,    1.0,           -0.0,     1e300,
                           5e-324, 123456789.125, -2.5e-10, std::numeric_limits<double>::infinity()};
  for (double f : floats) {
    Writer w;
    w.key("f").floating(f);
    Node doc = reparsed(written(w));
    EXPECT_EQ(doc.find("f")->as_float(), f);
    EXPECT_EQ(std::signbit(doc.find("f")->as_float()), std::signbit(f));
  }
  Writer n;
  n.key("f").floating(std::nan(""));
  EXPECT_TRUE(std::isnan(reparsed(written(n)).find("f")->as_float()));

  Writer w;
  w.key("min").integer(std::numeric_limits<std::int64_t>::min());
  w.key("max").unsigned_integer(9223372036854775807u);
  const toml::DateTime at{2024, 2, 29, 23, 59, 58, 120000000, 0, 0};
  w.key("at").datetime(toml::Kind::offset_datetime, at);
  w.key("local").datetime(toml::Kind::local_time, toml::DateTime{0, 0, 0, 7, 5, 0, 0, 0, 0});
  w.key("east").datetime(toml::Kind::offset_datetime, toml::DateTime{2024, 1, 2, 3, 4, 5, 0, 0, 330});
  const std::string text = written(w);
  EXPECT_NE(text.find("at = 2024-02-29T23:59:58.120Z\n"), std::string::npos) << text;
  EXPECT_NE(text.find("local = 07:05:00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("east = 2024-01-02T03:04:05+05:30\n"), std::string::npos) << text;
  Node doc = reparsed(text);
  EXPECT_EQ(doc.find("min")->as_integer(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(doc.find("max")->as_integer(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(doc.find("at")->as_datetime().fields.nanosecond, 120000000u);
}

TEST(TomlWriter, RefusesWhatTomlCannotHold) {
  {
    Writer w;
    w.key("drain_timeout_secs").unsigned_integer(9223372036854775808u);
    auto text = w.finish();
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("9223372036854775808"), std::string::npos);
  }
  // Strings that are not UTF-8 have no TOML form, as values or as keys at any level.
  for (void (*calls)(Writer&) : {
           +[](Writer& w) { w.key("bad").string("\xC3\x28"); },
           +[](Writer& w) { w.key("k\xC3\x28").integer(1); },
           +[](Writer& w) { w.key("t\xFF").begin_table().key("a").integer(1).end_table(); },
           +[](Writer& w) { w.key("t").begin_table(TableForm::inline_table).key("\xC0\xAF").integer(1).end_table(); },
       }) {
    Writer w;
    calls(w);
    EXPECT_FALSE(w.finish());
  }
  struct Misuse {
    const char* name;
    void (*calls)(Writer&);
  } misuses[] = {
      {"key twice", [](Writer& w) { w.key("a").integer(1).key("a").integer(2); }},
      {"value without key", [](Writer& w) { w.integer(1); }},
      {"key inside array", [](Writer& w) { w.key("a").begin_array().key("b").integer(1).end_array(); }},
      {"table left open", [](Writer& w) { w.key("a").begin_table(); }},
      {"key left without value", [](Writer& w) { w.key("a"); }},
      {"end without begin", [](Writer& w) { w.end_table(); }},
  };
  for (const Misuse& m : misuses) {
    Writer w;
    m.calls(w);
    EXPECT_FALSE(w.finish()) << m.name;
  }
}

TEST(TomlWriter, SortedWriterOrdersKeysByBytes) {
  Node doc = reparsed(
      "b = 1\nB = 2\n\"\xC3\xA9\" = 3\na = [2, 1]\n"
      "[z]\ny = 1\nx = { d = 1, c = 2 }\n"
      "[m]\nk = 1\n");
  auto text = toml::write_sorted(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "B = 2\n"
            "a = [\n"
            "    2,\n"
            "    1,\n"
            "]\n"
            "b = 1\n"
            "\"\xC3\xA9\" = 3\n"
            "\n"
            "[m]\n"
            "k = 1\n"
            "\n"
            "[z]\n"
            "x = { c = 2, d = 1 }\n"
            "y = 1\n");
}

// Any parsed document written out reads back as the same tree.
TEST(TomlWriter, ParsedDocumentsRoundTrip) {
  const char* docs[] = {
      "title = 'x'\n[a.b.c]\nd = 1\n[a]\ne = 2\n",
      "[[p]]\nn = 1\n[p.q]\nr = [1, 2, 3]\n[[p.s]]\nt = 1979-05-27 07:32:00Z\n[[p]]\n",
      "a.b.c = 1\na.d = { e = [ { f = 1 }, { g = 'h' } ] }\n",
      "[x]\n[x.y]\n[x.y.z]\nw = nan\n",
      "list = [[{a = 1}], []]\nempty = []\nd = 1987-07-05\nt = 10:00:00.5\n",
  };
  for (const char* text : docs) {
    Node first = reparsed(text);
    auto out = toml::write_document(first);
    ASSERT_TRUE(out) << text;
    Node second = reparsed(*out);
    EXPECT_TRUE(same_content(first, second)) << *out;
    auto again = toml::write_document(second);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *out);
  }
}

TEST(TomlWriter, FromJsonFollowsTheRecordRules) {
  json::Object dt;
  dt.push_back({"$__toml_private_datetime", json::Value("2024-01-02T03:04:05Z")});
  json::Object cmd1, cmd2;
  cmd1.push_back({"name", json::Value("shell")});
  cmd2.push_back({"name", json::Value("git")});
  json::Object root;
  root.push_back({"z_first", json::Value(std::uint64_t{1})});
  root.push_back({"unset", json::Value()});
  root.push_back({"neg", json::Value(std::int64_t{-5})});
  root.push_back({"when", json::Value(dt)});
  root.push_back({"commands", json::Value(json::Array{json::Value(cmd1), json::Value(cmd2)})});
  root.push_back({"none", json::Value(json::Array{})});
  auto tree = toml::from_json(json::Value(root));
  ASSERT_TRUE(tree);
  auto text = toml::write_document(*tree);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "z_first = 1\n"
            "neg = -5\n"
            "when = 2024-01-02T03:04:05Z\n"
            "none = []\n"
            "\n"
            "[[commands]]\n"
            "name = \"shell\"\n"
            "\n"
            "[[commands]]\n"
            "name = \"git\"\n");

  json::Object big;
  big.push_back({"output_keep_rows", json::Value(std::uint64_t{1} << 63)});
  auto refused = toml::from_json(json::Value(big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().front(), "writing `output_keep_rows`");
  EXPECT_FALSE(toml::from_json(json::Value(json::Array{json::Value()})));

  // A map whose only key is the marker but whose text is no date-time is an ordinary table.
  json::Object not_dt;
  not_dt.push_back({"$__toml_private_datetime", json::Value("hello")});
  json::Object env_root;
  env_root.push_back({"env", json::Value(not_dt)});
  auto env_tree = toml::from_json(json::Value(env_root));
  ASSERT_TRUE(env_tree) << env_tree.error().message();
  EXPECT_EQ(toml::write_document(*env_tree).value_or(""), "[env]\n\"$__toml_private_datetime\" = \"hello\"\n");
}
