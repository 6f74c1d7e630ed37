#pragma once
// Error values and Result<T>, used across every module boundary instead of exceptions.
//
// An Error holds a chain of texts, innermost first in storage; shown on one line they read
// outermost first, joined by ": " ("loading config: reading /x/config.toml: permission denied").

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace wendro {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The innermost text: what actually went wrong.
  const std::string& message() const;
  // Adds an outer context text ("reading {}").
  Error& context(std::string outer) & {
    chain_.push_back(std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }
  // Texts outermost first.
  std::vector<std::string> chain() const { return {chain_.rbegin(), chain_.rend()}; }
  // One line, outermost first, joined by ": ".
  std::string to_string() const;

  bool operator==(const Error& other) const = default;

 private:
  std::vector<std::string> chain_;  // innermost first
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// with_context(result, "reading {}", path): adds a context to the error of a failed result.
template <class T, class... Args>
Result<T> with_context(Result<T> result, fmt::format_string<Args...> f, Args&&... args) {
  if (!result) result.error().context(fmt::format(f, std::forward<Args>(args)...));
  return result;
}

}  // namespace wendro

template <>
struct fmt::formatter<wendro::Error> : fmt::formatter<std::string_view> {
  auto format(const wendro::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
