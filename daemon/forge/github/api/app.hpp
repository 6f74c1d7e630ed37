#pragma once
// Signing in as a GitHub App: the App's RSA key read from its PEM text, the short-lived App
// token (a JWT) signed with it, GitHub's answers read, and the installation tokens of every
// account kept in one daemon-wide cache.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/forge/github/api/client.hpp"
#include "protocol/github/credential.hpp"
#include "util/crypto/rsa.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

inline constexpr std::size_t kAppKeyLimit = 16384;
inline constexpr std::int64_t kAppJwtBackdateSecs = 60;
inline constexpr std::int64_t kAppJwtLifetimeSecs = 540;
inline constexpr std::int64_t kInstallationTokenMarginSecs = 300;
inline constexpr std::size_t kManifestCodeMax = 128;

Result<crypto::RsaPrivateKey> read_app_private_key(std::string_view pem);
Result<std::string> sign_app_jwt(const crypto::RsaPrivateKey& key, std::uint64_t app_id, std::int64_t now);
// A client that sends a fresh App JWT as its bearer token.
Result<GithubClient> github_app_client(const ForgeEndpoints& endpoints, std::string_view pem, std::uint64_t app_id,
                                       Timestamp now = Timestamp::now());
// The same client, by the argument order the App-status readers use.
inline Result<GithubClient> github_app_jwt(const ForgeEndpoints& endpoints, std::uint64_t app_id, std::string_view pem) {
  return github_app_client(endpoints, pem, app_id);
}

struct InstallationToken {
  std::string token;  // a secret
  Timestamp expires_at;
};
Result<InstallationToken> read_installation_token(const json::Value& reply);
ForgeResult<InstallationToken> request_installation_token(GithubClient& app_client, std::uint64_t installation_id);
bool installation_token_is_fresh(Timestamp expires_at, Timestamp now);

struct GithubAppInfo {
  std::string slug;
  std::string owner;
  std::uint64_t id = 0;
  std::optional<std::uint64_t> owner_id;
};
Result<GithubAppInfo> read_github_app(const json::Value& reply);
std::optional<std::uint64_t> find_installation_id(const json::Value& installations, std::string_view login);
bool is_manifest_code(std::string_view text);
std::string app_bot_login(std::string_view slug);

// The installation tokens of all accounts: one entry per account, holding the credential key
// it was issued for. One lock, held from the lookup to the store across the token request, so
// that at most one such request is under way per daemon and a waiter finds what its
// predecessor stored. Memory only.
class InstallationTokenCache {
 public:
  explicit InstallationTokenCache(ForgeEndpoints endpoints, std::function<Timestamp()> clock = &Timestamp::now)
      : endpoints_(std::move(endpoints)), clock_(std::move(clock)) {}

  // The bearer token of an account's credential: the token itself, or an installation token.
  ForgeResult<std::string> github_account_token(const Uuid& account_id, const GithubToken& credential);
  // Keeps a token just issued by an App check.
  void store(const Uuid& account_id, const GithubToken& credential, InstallationToken token);

 private:
  struct Entry {
    std::string credential_key;
    InstallationToken token;
  };
  ForgeEndpoints endpoints_;
  std::function<Timestamp()> clock_;
  std::mutex mutex_;
  std::map<Uuid, Entry> entries_;
};

}  // namespace wendro::forge
