#pragma once
// A corpus of JSON texts for comparing readers, generated the same way on every run from fixed
// seeds: the protocol's own messages (from the round-trip lists) whole, cut short and mutated,
// and beside them deep nesting, numbers at the edges of their ranges and every kind of escape.

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::json::testing {

inline std::vector<std::string> protocol_messages() {
  std::vector<std::string> lines;
  for (const char* file : {"protocol/client_message/round_trip.jsonl", "protocol/server_message/server_round_trip.jsonl",
                           "protocol/peer_message/peer_round_trip.jsonl"}) {
    std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/" + file);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Bytes that change what a reader does where they land.
inline constexpr std::string_view kSignificant = "\"\\{}[],: \t\n\r0-+.eEtfnu9\x01\x1f\x7f";
inline const std::string_view kMultiByte[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xed\xa0\x80",
                                       "\xf4\x90\x80\x80", "\xc0\xaf", "\xff"};

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  std::string mutate(std::string text) {
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = pick(text.size());
      switch (pick(6)) {
        case 0: text[at] = kSignificant[pick(kSignificant.size())]; break;
        case 1: text.insert(at, 1, kSignificant[pick(kSignificant.size())]); break;
        case 2: text.erase(at, 1 + pick(4)); break;
        case 3: text.insert(at, kMultiByte[pick(std::size(kMultiByte))]); break;
        case 4: text.insert(at, text.substr(pick(text.size()), 1 + pick(12))); break;  // a copied span
        default: text.insert(at, std::string(1 + pick(3), ' ')); break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

inline std::vector<std::string> nesting_texts() {
  std::vector<std::string> out;
  for (const std::size_t depth : {1u, 2u, 64u, 126u, 127u, 128u, 200u}) {
    out.push_back(std::string(depth, '[') + std::string(depth, ']'));
    out.push_back(std::string(depth, '['));
    out.push_back(std::string(depth, '[') + "1" + std::string(depth, ']'));
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    out.push_back(objects + "null" + std::string(depth, '}'));
    out.push_back(objects);
    std::string mixed;
    for (std::size_t i = 0; i < depth; ++i) mixed += i % 2 ? "{\"a\":" : "[0,";
    out.push_back(mixed + "true");
  }
  for (const char* t : {"[]", "{}", "[[],{}]", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":1 \"b\":2}",
                        "{1:2}", "{\"a\":1,\"a\":2}", "[,1]", "{,}", "[1]]", "{}}", " [ 1 , { } ] ", "[\n1,\n\n2\n]x"})
    out.emplace_back(t);
  return out;
}

inline std::vector<std::string> number_texts() {
  std::vector<std::string> out;
  for (const char* n : {"0", "-0", "00", "01", "-01", "1", "-1", "9223372036854775807", "9223372036854775808",
                        "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                        "18446744073709551616", "-18446744073709551616", "1.0", "1.", "1.e5", ".5", "-.5", "1e",
                        "1e+", "1e-", "1E5", "2.5E-3", "1e308", "1e309", "-1e309", "1e-400", "-1e-400",
                        "0.000000000000000000000000000000001e-300", "123456789012345678901234567890",
                        "1e99999999999999999999", "1e-99999999999999999999", "0e0", "-", "--1", "+1", "1.5.5",
                        "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "0.1", "1x", "1 1"})
    out.emplace_back(n);
  Mutator m(7);
  for (int i = 0; i < 200; ++i) {
    std::string n;
    if (m.pick(3) == 0) n += '-';
    for (std::size_t d = 1 + m.pick(25); d > 0; --d) n += static_cast<char>('0' + m.pick(10));
    if (m.pick(2)) {
      n += '.';
      for (std::size_t d = m.pick(20); d > 0; --d) n += static_cast<char>('0' + m.pick(10));
    }
    if (m.pick(2)) n += "e" + std::string(m.pick(3) == 0 ? "-" : "") + std::to_string(m.pick(700));
    out.push_back(n);
    out.push_back("[" + n + "," + n + "]");
    out.push_back("{\"n\":" + n + "}");
  }
  return out;
}

inline std::vector<std::string> escape_texts() {
  std::vector<std::string> out;
  for (const char* s : {R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u20ac")", R"("\ud83d\ude00")", R"("\ud83d")",
                        R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")", R"("\u12g4")", R"("\x")",
                        R"("\)", R"("\u)", R"("\ud800\)", R"("\ud800\u")", R"("\uDBFF\uDFFF")", R"("\u0000")",
                        "\"a\x01b\"", "\"tab\there\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\"",
                        "\"\xc3x\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\"",
                        "\"\x80\"", "\"\xff\"", "{\"\\u006b\":1}", "{\"k\\n\":2,\"k\\n\":3}"})
    out.emplace_back(s);
  // Long strings, so that the readers' chunked scans meet every kind of byte at every place.
  Mutator m(11);
  const std::string_view pieces[] = {"abc", "\\n", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", " ",
                                     "\\\"", "\x01", "\xc3", "\\q"};
  for (int i = 0; i < 300; ++i) {
    std::string s = "\"";
    for (std::size_t k = 1 + m.pick(40); k > 0; --k) {
      const std::size_t p = m.pick(std::size(pieces));
      // The faulty pieces (a control byte, a cut sequence, a bad escape) only now and then.
      if (p >= 8 && m.pick(8) != 0) continue;
      s += pieces[p];
    }
    if (m.pick(10) != 0) s += '"';
    out.push_back(s);
    out.push_back("{" + s + ":" + s + "}");
  }
  return out;
}

// Each text whole, cut short once and mutated twice, and every cut of one in `every_cut_of`.
inline std::vector<std::string> variations(const std::vector<std::string>& bases, std::uint32_t seed,
                                           std::size_t every_cut_of) {
  std::vector<std::string> texts;
  Mutator m(seed);
  for (const std::string& text : bases) {
    texts.push_back(text);
    texts.push_back(text.substr(0, m.pick(text.size())));
    texts.push_back(m.mutate(text));
    texts.push_back(m.mutate(text));
  }
  // Every cut of a few whole texts, so each byte position is met at least once as an end.
  for (std::size_t i = 0; i < bases.size(); i += every_cut_of)
    for (std::size_t cut = 0; cut < bases[i].size(); ++cut) texts.push_back(bases[i].substr(0, cut));
  return texts;
}

// The protocol's messages varied, and the texts that press on numbers, nesting and escapes.
inline std::vector<std::string> json_corpus() {
  const std::vector<std::string> messages = protocol_messages();
  std::vector<std::string> texts = variations(messages, 2024, messages.size() / 4 + 1);
  for (auto make : {nesting_texts, number_texts, escape_texts})
    for (std::string& t : make()) texts.push_back(std::move(t));
  return texts;
}

}  // namespace wendro::json::testing
