#pragma once
// fmt support for debug forms: fmt::format("{}", rec::dbg(x)), "{:#}" for the expanded form.
// Works for declared types and for messages (whose debug(m, expanded) is found by lookup).

#include <fmt/format.h>

#include "protocol/rec/rec.hpp"

template <class T>
struct fmt::formatter<wendro::rec::Dbg<T>> {
  bool expanded = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      expanded = true;
      ++it;
    }
    return it;
  }
  auto format(const wendro::rec::Dbg<T>& d, fmt::format_context& ctx) const {
    std::string text;
    if constexpr (requires { debug(d.value, expanded); })
      text = debug(d.value, expanded);  // a message set's own debug function
    else
      text = wendro::rec::debug(d.value, expanded);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
