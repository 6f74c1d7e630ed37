#include "daemon/forge/github/api/app.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/base64.hpp"
#include "util/crypto/secure.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kJwtHeader = R"({"alg":"RS256","typ":"JWT"})";

std::optional<std::uint64_t> unsigned_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (!m || !m->is_unsigned()) return std::nullopt;
  return m->as_unsigned();
}

}  // namespace

Result<crypto::RsaPrivateKey> read_app_private_key(std::string_view pem) {
  if (pem.size() > kAppKeyLimit) return failf("the private key is larger than {} bytes", kAppKeyLimit);
  auto begin = pem.find("-----BEGIN ");
  if (begin == std::string_view::npos) return fail("the private key has no PEM header (-----BEGIN ...-----)");
  std::size_t label_start = begin + 11;
  auto label_end = pem.find(kDashes, label_start);
  if (label_end == std::string_view::npos) return fail("malformed PEM header");
  std::string label(text::trim_space(pem.substr(label_start, label_end - label_start)));
  std::size_t body_start = label_end + kDashes.size();
  std::string footer = fmt::format("-----END {}-----", label);
  auto body_end = pem.find(footer, body_start);
  if (body_end == std::string_view::npos) return fail("the private key has no matching PEM footer");
  std::string body;
  for (char c : pem.substr(body_start, body_end - body_start))
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) body.push_back(c);
  auto der = base64::decode(body);
  crypto::secure_zero(body);
  if (!der) return std::unexpected(std::move(der.error()).context("the private key body is not valid base64"));
  crypto::RsaPrivateKey::Form form;
  if (label == "RSA PRIVATE KEY")
    form = crypto::RsaPrivateKey::Form::pkcs1;
  else if (label == "PRIVATE KEY")
    form = crypto::RsaPrivateKey::Form::pkcs8;
  else {
    crypto::secure_zero(*der);
    return failf("expected an RSA private key, found a '{}' block", label);
  }
  auto key = crypto::RsaPrivateKey::from_der(*der, form);
  crypto::secure_zero(*der);
  if (!key) return failf("the private key is not a usable RSA key: {}", key.error().to_string());
  return key;
}

Result<std::string> sign_app_jwt(const crypto::RsaPrivateKey& key, std::uint64_t app_id, std::int64_t now) {
  std::string claims =
      fmt::format(R"({{"exp":{},"iat":{},"iss":{}}})", now + kAppJwtLifetimeSecs, now - kAppJwtBackdateSecs, app_id);
  std::string input = base64::encode_url(crypto::as_bytes(kJwtHeader)) + "." + base64::encode_url(crypto::as_bytes(claims));
  auto signature = key.sign_rs256(crypto::as_bytes(input));
  if (!signature) return fail("failed to sign the GitHub App JWT");
  return input + "." + base64::encode_url(*signature);
}

Result<GithubClient> github_app_client(const ForgeEndpoints& endpoints, std::string_view pem, std::uint64_t app_id,
                                       Timestamp now) {
  auto key = read_app_private_key(pem);
  if (!key) return std::unexpected(std::move(key.error()));
  auto jwt = sign_app_jwt(*key, app_id, now.seconds());
  if (!jwt) return std::unexpected(std::move(jwt.error()));
  return github_http_client(endpoints, std::move(*jwt));
}

Result<InstallationToken> read_installation_token(const json::Value& reply) {
  auto token = string_member(reply, "token");
  if (!token || token->empty()) return fail("GitHub returned no installation token");
  auto expires = string_member(reply, "expires_at");
  auto at = expires ? Timestamp::parse_rfc3339(*expires) : Result<Timestamp>(fail(""));
  if (!at) return fail("GitHub returned an installation token without an expiry");
  return InstallationToken{std::string(*token), *at};
}

ForgeResult<InstallationToken> request_installation_token(GithubClient& app_client, std::uint64_t installation_id) {
  auto reply = github_send(app_client, "POST", fmt::format("/app/installations/{}/access_tokens", installation_id),
                           std::nullopt, false);
  if (!reply) return std::unexpected(std::move(reply.error()).context("GitHub did not issue an installation token"));
  return lift(read_installation_token(*reply));
}

bool installation_token_is_fresh(Timestamp expires_at, Timestamp now) {
  // Strictly more than the margin left.
  return expires_at > Timestamp(now.seconds() + kInstallationTokenMarginSecs, now.nanos());
}

Result<GithubAppInfo> read_github_app(const json::Value& reply) {
  auto id = unsigned_member(reply, "id");
  if (!id) return fail("GitHub returned an app without an id");
  auto slug = string_member(reply, "slug");
  if (!slug || slug->empty()) return fail("GitHub returned an app without a slug");
  const json::Value* owner = reply.find("owner");
  if (!owner) return fail("GitHub returned an app without an owner");
  GithubAppInfo info{std::string(*slug), {}, *id, unsigned_member(*owner, "id")};
  if (auto login = string_member(*owner, "login")) info.owner = std::string(*login);
  return info;
}

std::optional<std::uint64_t> find_installation_id(const json::Value& installations, std::string_view login) {
  if (!installations.is_array()) return std::nullopt;
  for (const json::Value& item : installations.as_array()) {
    const json::Value* account = item.is_object() ? item.find("account") : nullptr;
    auto name = account ? string_member(*account, "login") : std::nullopt;
    if (!name || !text::iequals_ascii(*name, login)) continue;
    if (const json::Value* suspended = item.find("suspended_at"); suspended && !suspended->is_null()) continue;
    if (auto id = unsigned_member(item, "id")) return id;
  }
  return std::nullopt;
}

bool is_manifest_code(std::string_view text) {
  if (text.empty() || text.size() > kManifestCodeMax) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string app_bot_login(std::string_view slug) { return std::string(slug) + "[bot]"; }

ForgeResult<std::string> InstallationTokenCache::github_account_token(const Uuid& account_id, const GithubToken& credential) {
  if (!credential.app) return credential.token;
  const GithubAppKey& app = *credential.app;
  if (!app.installation_id)
    return forge_fail(
        Error::format("the GitHub App {} is not installed on {} yet: install it, then press Check again", app.slug, app.owner));
  std::string key = github_credential_key(credential);
  std::lock_guard hold(mutex_);
  if (auto it = entries_.find(account_id);
      it != entries_.end() && it->second.credential_key == key && installation_token_is_fresh(it->second.token.expires_at, clock_()))
    return it->second.token.token;
  auto client = github_app_client(endpoints_, app.private_key, app.app_id, clock_());
  if (!client) return forge_fail(std::move(client.error()));
  auto issued = request_installation_token(*client, *app.installation_id);
  if (!issued) return std::unexpected(std::move(issued.error()));
  std::string token = issued->token;
  entries_[account_id] = Entry{std::move(key), std::move(*issued)};
  return token;
}

void InstallationTokenCache::store(const Uuid& account_id, const GithubToken& credential, InstallationToken token) {
  std::lock_guard hold(mutex_);
  entries_[account_id] = Entry{github_credential_key(credential), std::move(token)};
}

}  // namespace wendro::forge
