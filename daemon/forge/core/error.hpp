#pragma once
// The failures of a forge call that callers tell apart by kind: a forge asking to wait, a
// refused status, a GraphQL error. A ForgeError is a context chain like any Error, plus the
// kind of its innermost forge failure, which context added on top never hides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace wendro::forge {

struct GithubRateLimited {
  std::uint64_t retry_after_secs = 0;
};
struct GithubStatusError {
  std::string what;  // the call: "request", "log request", a method
  std::uint16_t status = 0;
  std::string message;
};
struct GithubGraphqlError {
  std::string message;
  std::optional<std::string> error_type;
};
struct GitlabThrottled {
  std::string what;  // "{METHOD} {path}"
  std::uint16_t status = 0;
  std::uint64_t retry_after_secs = 0;
};
struct GitlabError {
  std::string what;
  std::uint16_t status = 0;
  std::string message;
};
struct AzureDevopsThrottled {
  std::uint64_t retry_after_secs = 0;
};
struct AzureDevopsStatusError {
  std::string what;  // a method, "log request" or "file read"
  std::uint16_t status = 0;
  std::string message;
};

using ForgeErrorKind = std::variant<std::monostate, GithubRateLimited, GithubStatusError, GithubGraphqlError,
                                    GitlabThrottled, GitlabError, AzureDevopsThrottled, AzureDevopsStatusError>;

template <class T, class Variant>
struct is_alternative_of;
template <class T, class... A>
struct is_alternative_of<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};
// One of the kinds above (not the empty one).
template <class T>
concept ForgeErrorKindValue = is_alternative_of<std::remove_cvref_t<T>, ForgeErrorKind>::value &&
                              !std::is_same_v<std::remove_cvref_t<T>, std::monostate>;

// The display text of a kind ("GitHub request failed with 404: Not Found").
std::string describe(const ForgeErrorKind& kind);

class ForgeError {
 public:
  ForgeError() = default;
  ForgeError(Error error) : error_(std::move(error)) {}  // NOLINT: a plain failure converts
  template <ForgeErrorKindValue Kind>
  ForgeError(Kind kind) : error_(describe(ForgeErrorKind(kind))), kind_(std::move(kind)) {}  // NOLINT
  // Out of line (daemon/forge/core/error.cpp): the copy, move and destruction of the kind's variant are
  // then compiled once, not in every file that passes a ForgeResult along.
  ForgeError(const ForgeError& other);
  ForgeError(ForgeError&& other) noexcept;
  ForgeError& operator=(const ForgeError& other);
  ForgeError& operator=(ForgeError&& other) noexcept;
  ~ForgeError();

  const ForgeErrorKind& kind() const { return kind_; }
  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&kind_);
  }
  const Error& error() const { return error_; }
  std::string to_string() const { return error_.to_string(); }
  const std::string& message() const { return error_.message(); }
  std::vector<std::string> chain() const { return error_.chain(); }

  ForgeError& context(std::string outer) & {
    error_.context(std::move(outer));
    return *this;
  }
  ForgeError&& context(std::string outer) && {
    error_.context(std::move(outer));
    return std::move(*this);
  }

 private:
  Error error_;
  ForgeErrorKind kind_;
};

template <class T>
using ForgeResult = std::expected<T, ForgeError>;

inline std::unexpected<ForgeError> forge_fail(ForgeError e) { return std::unexpected(std::move(e)); }

template <class T>
ForgeResult<T> lift(Result<T> r) {
  if (!r) return std::unexpected(ForgeError(std::move(r.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// Tests by kind.
bool is_not_found_error(const ForgeError& e);  // GitHub 404
bool is_gone_error(const ForgeError& e);       // GitHub 410
std::optional<std::uint16_t> github_error_status(const ForgeError& e);
std::optional<std::uint16_t> gitlab_error_status(const ForgeError& e);
bool is_github_rate_limited(const ForgeError& e);
// 401, or 403 unless the message names a rate limit.
bool github_status_rejects_token(std::uint16_t status, std::string_view message);
bool is_github_token_rejected(const ForgeError& e);
std::optional<std::uint16_t> azure_devops_http_status(const ForgeError& e);
bool is_azure_devops_rate_limit(const ForgeError& e);
// The wait a forge asked for, of any of the three kinds.
std::optional<std::uint64_t> forge_retry_after_secs(const ForgeError& e);

}  // namespace wendro::forge
