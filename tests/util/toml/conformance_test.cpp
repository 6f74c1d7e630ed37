// The shared TOML conformance suite (Debian's golang-github-burntsushi-toml-dev ships it):
// every valid document must read into the tree its tagged JSON describes, every invalid one
// must be refused. The suite's folder is found at run time (WENDRO_TOML_TEST_DIR overrides);
// without the package the test is skipped.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "util/text/unicode.hpp"
#include "util/toml/datetime.hpp"
#include "util/toml/parser.hpp"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

// Cases of the suite that belong to a later TOML version, which this reader does not accept.
const std::set<std::string> kLaterVersionCases = {
    "valid/string/escape-esc",  // "\e" escape: added after 1.0
};

// When the environment variable is set it decides alone: a folder without both valid and invalid
// gives nullopt, and the installed places are not tried. The file system calls here take an error
// code, so a folder that cannot be read counts as absent instead of throwing.
std::optional<fs::path> suite_dir() {
  std::error_code ec;
  if (const char* env = std::getenv("WENDRO_TOML_TEST_DIR")) {
    if (fs::is_directory(fs::path(env) / "valid", ec) && fs::is_directory(fs::path(env) / "invalid", ec))
      return fs::path(env);
    return std::nullopt;
  }
  const fs::path known = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";
  if (fs::is_directory(known / "valid", ec)) return known;
  const fs::path root = "/usr/share/gocode/src";
  if (!fs::is_directory(root, ec)) return std::nullopt;
  // Slow fallback for a suite installed under another import path. It stops at the first folder
  // named toml-test that holds tests/valid, and gives up at the first error.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec) && it->path().filename() == "toml-test" &&
        fs::is_directory(it->path() / "tests/valid", ec))
      return it->path() / "tests";
  }
  return std::nullopt;
}

// Binary mode matters: CRLF and stray control bytes must reach the parser unchanged. A file that
// cannot be opened reads as "", which JsonReader then reports through ok.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- a small reader for the suite's tagged JSON (objects, arrays and strings only) ----

struct J {
  // The alternative held is the JSON type, and diff compares it by index. A default J is an empty
  // string.
  std::variant<std::string, std::vector<J>, std::map<std::string, J>> v;
};

// A cursor over text it does not own, so the string must outlive the reader. It expects
// well-formed JSON; a missing value, or one that is no string, array or object, clears ok, and
// nothing sets it again.
struct JsonReader {
  std::string_view s;
  std::size_t p = 0;
  bool ok = true;

  void ws() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) ++p;
  }
  unsigned hex4() {
    unsigned v = static_cast<unsigned>(std::stoul(std::string(s.substr(p, 4)), nullptr, 16));
    p += 4;
    return v;
  }
  // Entered with p on the opening quote, left with p just past the closing one. Unescaped bytes
  // are copied as they are, so UTF-8 passes through.
  std::string str() {
    std::string out;
    ++p;
    while (p < s.size() && s[p] != '"') {
      if (s[p] != '\\') {
        out += s[p++];
        continue;
      }
      char c = s[++p];
      ++p;
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s.substr(p, 2) == "\\u") {
            p += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        // Covers the escapes that stand for themselves: quote, backslash and slash.
        default: out += c;
      }
    }
    ++p;
    return out;
  }
  J value() {
    ws();
    if (p >= s.size()) {
      ok = false;
      return {};
    }
    if (s[p] == '"') return J{str()};
    if (s[p] == '[') {
      ++p;
      std::vector<J> items;
      ws();
      if (s[p] == ']') {
        ++p;
        return J{items};
      }
      for (;;) {
        items.push_back(value());
        ws();
        // The byte consumed is either the closing bracket, which ends the array, or the comma
        // before the next item.
        if (s[p++] == ']') return J{items};
      }
    }
    if (s[p] == '{') {
      ++p;
      std::map<std::string, J> members;
      ws();
      if (s[p] == '}') {
        ++p;
        return J{members};
      }
      for (;;) {
        ws();
        std::string k = str();
        ws();
        ++p;  // ':'
        members[k] = value();
        ws();
        if (s[p++] == '}') return J{members};
      }
    }
    ok = false;
    return {};
  }
};

// ---- the tree in tagged form ----

J tagged(std::string type, std::string value) {
  // The same two-member object the suite writes for a scalar, so both sides of the comparison have
  // one form.
  std::map<std::string, J> m;
  m["type"] = J{std::move(type)};
  m["value"] = J{std::move(value)};
  return J{m};
}

// Scalars become type and value leaves, while arrays and tables recurse. Spans, table forms and
// the file order of keys are lost here, so this test does not check them.
J to_tagged(const toml::Node& n) {
  using toml::Kind;
  switch (n.kind()) {
    case Kind::string: return tagged("string", n.as_string());
    case Kind::integer: return tagged("integer", std::to_string(n.as_integer()));
    case Kind::floating: {
      const double d = n.as_float();
      if (std::isnan(d)) return tagged("float", "nan");
      if (std::isinf(d)) return tagged("float", d < 0 ? "-inf" : "inf");
      char buf[64];
      // 17 significant digits are enough for strtod to give back the same double: 0.1 prints as
      // 0.10000000000000001. NaN and infinity are spelled out above because printf may add a sign
      // to nan.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return tagged("float", buf);
    }
    case Kind::boolean: return tagged("bool", n.as_bool() ? "true" : "false");
    case Kind::offset_datetime: return tagged("datetime", n.as_datetime().text);
    case Kind::local_datetime: return tagged("datetime-local", n.as_datetime().text);
    case Kind::local_date: return tagged("date-local", n.as_datetime().text);
    case Kind::local_time: return tagged("time-local", n.as_datetime().text);
    case Kind::array: {
      std::vector<J> items;
      for (const toml::Node& e : n.as_array()) items.push_back(to_tagged(e));
      return J{items};
    }
    case Kind::table: {
      std::map<std::string, J> m;
      for (const toml::Entry& e : n.as_table()) m[e.key] = to_tagged(e.value);
      return J{m};
    }
  }
  return {};
}

// "1979-05-27 07:32:00z" becomes "1979-05-27T07:32:00Z". Replacing each match is enough, as a
// date-time has no other blank, t or z.
std::string normalise_datetime(std::string s) {
  for (char& c : s) {
    if (c == ' ' || c == 't') c = 'T';
    if (c == 'z') c = 'Z';
  }
  return s;
}

// Compares like the suite's own runner: floats by value, date-times after normalising the
// separators, everything else as text. Returns the first difference, or "".
std::string diff(const J& want, const J& have, const std::string& path) {
  // Must come first: the std::get calls on `have` below throw if its type differs from that of
  // `want`.
  if (want.v.index() != have.v.index()) return path + ": different shapes";
  if (auto* w = std::get_if<std::vector<J>>(&want.v)) {
    auto& h = std::get<std::vector<J>>(have.v);
    if (w->size() != h.size()) return path + ": array sizes differ";
    for (std::size_t i = 0; i < w->size(); ++i)
      if (auto d = diff((*w)[i], h[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    return "";
  }
  auto& w = std::get<std::map<std::string, J>>(want.v);
  auto& h = std::get<std::map<std::string, J>>(have.v);
  // Both members must be strings. A document table that happens to have the keys `type` and
  // `value` holds objects there, so it is still compared as a table.
  const bool leaf = w.size() == 2 && w.count("type") && w.count("value") &&
                    std::holds_alternative<std::string>(w.at("type").v) &&
                    std::holds_alternative<std::string>(w.at("value").v);
  if (leaf) {
    if (!(h.size() == 2 && h.count("type") && h.count("value"))) return path + ": expected a value";
    const std::string& type = std::get<std::string>(w.at("type").v);
    const std::string& wv = std::get<std::string>(w.at("value").v);
    if (!std::holds_alternative<std::string>(h.at("type").v) || std::get<std::string>(h.at("type").v) != type)
      return path + ": type differs, expected " + type;
    const std::string& hv = std::get<std::string>(h.at("value").v);
    bool same;
    if (type == "float") {
      // NaN is unequal even to itself, so it is matched by name and its sign is ignored. Other
      // floats compare as doubles, which makes "1e3" equal to "1000".
      const bool wn = wv.find("nan") != std::string::npos, hn = hv.find("nan") != std::string::npos;
      same = (wn || hn) ? wn == hn : std::strtod(wv.c_str(), nullptr) == std::strtod(hv.c_str(), nullptr);
    } else if (type.starts_with("datetime") || type.ends_with("-local")) {
      // Same instant as written: the number of fraction digits does not count.
      auto a = toml::parse_datetime(normalise_datetime(wv)), b = toml::parse_datetime(normalise_datetime(hv));
      if (a && b) a->fields.fraction_digits = b->fields.fraction_digits;
      // A text that fails to parse on either side counts as a difference.
      same = a && b && a->kind == b->kind && a->fields == b->fields;
    } else {
      same = wv == hv;
    }
    return same ? "" : path + ": expected " + wv + ", got " + hv;
  }
  // With equal counts, finding each wanted key below also proves that `have` has no extra one.
  if (w.size() != h.size()) return path + ": key counts differ";
  for (const auto& [k, v] : w) {
    auto it = h.find(k);
    if (it == h.end()) return path + ": missing key " + k;
    if (auto d = diff(v, it->second, path + "." + k); !d.empty()) return d;
  }
  return "";
}

std::vector<fs::path> cases(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".toml") out.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of reported failures stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives names in the form kLaterVersionCases uses: valid/string/escape-esc.toml under the root
// becomes "valid/string/escape-esc", with forward slashes on each platform.
std::string case_name(const fs::path& root, const fs::path& file) {
  fs::path rel = fs::relative(file, root);
  rel.replace_extension();
  return rel.generic_string();
}

}  // namespace

// Each .toml file has its expected tree in a .json file beside it. Unreadable JSON ends the test,
// while a refused or differing document is recorded and the loop goes on, so one run lists them
// all.
TEST(TomlConformance, ValidDocumentsReadAsTheirJson) {
  auto root = suite_dir();
  if (!root) GTEST_SKIP() << "TOML conformance data not installed (golang-github-burntsushi-toml-dev)";
  int checked = 0;
  for (const fs::path& file : cases(*root / "valid")) {
    const std::string name = case_name(*root, file);
    if (kLaterVersionCases.count(name)) continue;
    fs::path json_file = file;
    json_file.replace_extension(".json");
    const std::string json_text = read_file(json_file);
    JsonReader jr{json_text};
    const J want = jr.value();
    ASSERT_TRUE(jr.ok) << name << ": cannot read the expected JSON";
    const std::string text = read_file(file);
    auto doc = toml::parse(text);
    if (!doc) {
      ADD_FAILURE() << name << " refused:\n" << doc.error().render();
      continue;
    }
    const std::string d = diff(want, to_tagged(*doc), name);
    EXPECT_EQ(d, "") << name;
    ++checked;
  }
  // Guards against an empty or cut-down suite passing unnoticed. Refused documents are not
  // counted.
  EXPECT_GT(checked, 50);
}

// Checks that a document is refused and that the error has a position; which message it carries is
// left open.
TEST(TomlConformance, InvalidDocumentsAreRefused) {
  auto root = suite_dir();
  if (!root) GTEST_SKIP() << "TOML conformance data not installed (golang-github-burntsushi-toml-dev)";
  int checked = 0;
  for (const fs::path& file : cases(*root / "invalid")) {
    const std::string name = case_name(*root, file);
    if (kLaterVersionCases.count(name)) continue;
    auto doc = toml::parse(read_file(file));
    EXPECT_FALSE(doc.has_value()) << name << " was accepted";
    if (!doc) {
      EXPECT_TRUE(doc.error().span.has_value()) << name << ": a syntax error without a position";
    }
    ++checked;
  }
  EXPECT_GT(checked, 50);
}
