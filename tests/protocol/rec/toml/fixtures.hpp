#pragma once
// Small records that exercise every value form of the TOML mode.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/uuid.hpp"

namespace wendro::tomltest {

enum class Color : std::uint8_t { red, dark_blue };

struct Inner {
  std::string name;
  std::uint16_t port = 7;
  std::optional<std::string> note;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::uint8_t small = 0;
  std::uint16_t port = 9178;
  std::uint32_t mid = 0;
  std::uint64_t big = 0;
  std::int64_t stamp = 0;
  std::optional<Uuid> id;
  Color color = Color::red;
  std::vector<Inner> items;
  std::optional<Inner> inner;
  std::map<std::string, std::string> env;
  std::map<Uuid, Uuid> zones;
  std::optional<std::vector<std::string>> args;  // also read as `old_args`
  std::vector<std::string> tags;
  bool flag = false;
  std::optional<std::string> secret;  // read, never written
  bool operator==(const Outer&) const = default;
};

struct Rule {
  std::string path;
  std::int64_t level = 0;
  bool operator==(const Rule&) const = default;
};

REC_DECLARE(Color)
REC_DECLARE(Inner)
REC_DECLARE(Outer)
REC_DECLARE(Rule)

// What a failed read reports: the message, the text its span covers ("" without a span) and
// the key path joined by ".".
struct Refusal {
  std::string message;
  std::string at;
  std::string keys;
  bool operator==(const Refusal&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Refusal& r);

Refusal describe(const toml::ConfigReadError& e);

template <class T>
Refusal refusal(std::string_view text, rec::TomlReadOptions options = {}) {
  auto r = rec::read_toml_text<T>(text, options);
  if (r) return {};
  return describe(r.error());
}

}  // namespace wendro::tomltest
