#pragma once
// The value of a lookup when it found one; else an error whose only text is the message:
// `require_value(find_card(id), "no factory card {}", id)`. The message is formatted only when
// the value is missing, and nothing is logged: the caller's error chain carries it up.

#include <optional>
#include <utility>

#include "util/error.hpp"

namespace wendro {

template <class T, class... Args>
Result<T> require_value(std::optional<T> value, fmt::format_string<Args...> f, Args&&... args) {
  if (value) return std::move(*value);
  return failf(f, std::forward<Args>(args)...);
}

}  // namespace wendro
