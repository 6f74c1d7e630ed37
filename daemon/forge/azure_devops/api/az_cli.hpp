#pragma once
// The Azure command-line tool ("az") as a source of access tokens: one bounded run on the
// host node, optionally as another account, and its printed JSON read as a token with an
// expiry or as a tenant list.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

inline constexpr std::string_view kAzureDevopsResource = "499b84ac-1321-427f-aa17-267ca6975798";
inline constexpr std::chrono::seconds kAzCliTimeout{45};

struct AzCli {
  // Absolute; empty: the tool was not found on a trusted search path.
  std::filesystem::path program;
  std::chrono::milliseconds timeout = kAzCliTimeout;
};
// "az" found once on the trusted search path.
AzCli find_az_cli();

// Standard output of a successful run, unchanged.
Result<std::string> run_az(const AzCli& az, const std::optional<std::string>& run_as, const std::vector<std::string>& args);

struct AzAccessToken {
  std::string token;  // a secret, trimmed
  Timestamp expires_at;
};
Result<AzAccessToken> parse_az_access_token(std::string_view text, Timestamp now);
Result<std::vector<std::string>> parse_az_account_tenants(std::string_view text);
std::vector<std::string> az_access_token_args(const std::optional<std::string>& tenant);
Result<AzAccessToken> fetch_az_access_token(const AzCli& az, const std::optional<std::string>& run_as,
                                            const std::optional<std::string>& tenant,
                                            const std::function<Timestamp()>& clock = &Timestamp::now);

}  // namespace wendro::forge
