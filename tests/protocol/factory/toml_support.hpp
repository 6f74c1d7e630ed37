#pragma once
// Reading a rule file's text as a declared record, with where a refusal points.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "protocol/rec/toml/toml_mode.hpp"

namespace wendro {

// "" when `text` reads as a T; else the refusal with " at L:C" when it names a place.
template <class T>
std::string toml_refusal(std::string_view text) {
  auto r = rec::read_toml_text<T>(text);
  if (r) return "";
  const auto& e = r.error();
  if (!e.span) return e.message;
  auto at = toml::line_column(text, e.span->begin);
  return fmt::format("{} at {}:{}", e.message, at.line, at.column);
}

}  // namespace wendro
