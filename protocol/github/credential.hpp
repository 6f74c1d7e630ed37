#pragma once
// The credential of a GitHub account as this node keeps it and hands it to the other nodes
// that serve the account: a token, or a GitHub App key.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/github/account.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct GithubAppKey {
  std::uint64_t app_id = 0;
  std::string slug;
  std::string owner;
  std::optional<std::uint64_t> owner_id;
  std::string private_key;  // PEM text; a secret
  std::optional<std::uint64_t> installation_id;
  std::optional<std::uint64_t> repositories;
  std::optional<Timestamp> verified_at;
  bool operator==(const GithubAppKey&) const = default;
};
REC_DECLARE(GithubAppKey)

// With `app` set the account signs in as the App and `token` may be empty.
struct GithubToken {
  std::string token;  // a secret
  std::optional<std::string> login;
  std::int64_t updated_at = 0;  // ms since the epoch of the last save
  std::optional<GithubAppKey> app;
  std::optional<GithubTokenSource> source;
  bool operator==(const GithubToken&) const = default;
};
REC_DECLARE(GithubToken)

}  // namespace wendro
