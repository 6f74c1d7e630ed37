#include "daemon/forge/core/error.hpp"

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

std::string failed_with(std::string_view forge, std::string_view what, std::uint16_t status, std::string_view message) {
  if (message.empty()) return fmt::format("{} {} failed with {}", forge, what, status);
  return fmt::format("{} {} failed with {}: {}", forge, what, status, message);
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

ForgeError::ForgeError(const ForgeError& other) = default;
ForgeError::ForgeError(ForgeError&& other) noexcept = default;
ForgeError& ForgeError::operator=(const ForgeError& other) = default;
ForgeError& ForgeError::operator=(ForgeError&& other) noexcept = default;
ForgeError::~ForgeError() = default;

std::string describe(const ForgeErrorKind& kind) {
  return std::visit(
      Overload{
          [](std::monostate) { return std::string(); },
          [](const GithubRateLimited& k) { return fmt::format("GitHub rate limit hit; retrying in {} s", k.retry_after_secs); },
          [](const GithubStatusError& k) { return failed_with("GitHub", k.what, k.status, k.message); },
          [](const GithubGraphqlError& k) { return fmt::format("GitHub GraphQL failed: {}", k.message); },
          [](const GitlabThrottled& k) {
            return fmt::format("GitLab {} answered {}; retrying in {} s", k.what, k.status, k.retry_after_secs);
          },
          [](const GitlabError& k) { return failed_with("GitLab", k.what, k.status, k.message); },
          [](const AzureDevopsThrottled& k) {
            return fmt::format("Azure DevOps is throttling requests; retrying in {} s", k.retry_after_secs);
          },
          [](const AzureDevopsStatusError& k) { return failed_with("Azure DevOps", k.what, k.status, k.message); },
      },
      kind);
}

bool is_not_found_error(const ForgeError& e) { return github_error_status(e) == 404; }
bool is_gone_error(const ForgeError& e) { return github_error_status(e) == 410; }

std::optional<std::uint16_t> github_error_status(const ForgeError& e) {
  if (auto* k = e.as<GithubStatusError>()) return k->status;
  return std::nullopt;
}

std::optional<std::uint16_t> gitlab_error_status(const ForgeError& e) {
  if (auto* k = e.as<GitlabError>()) return k->status;
  return std::nullopt;
}

bool is_github_rate_limited(const ForgeError& e) { return e.as<GithubRateLimited>() != nullptr; }

bool github_status_rejects_token(std::uint16_t status, std::string_view message) {
  if (status == 401) return true;
  return status == 403 && text::ascii_lower(message).find("rate limit") == std::string::npos;
}

bool is_github_token_rejected(const ForgeError& e) {
  auto* k = e.as<GithubStatusError>();
  return k && github_status_rejects_token(k->status, k->message);
}

std::optional<std::uint16_t> azure_devops_http_status(const ForgeError& e) {
  if (auto* k = e.as<AzureDevopsStatusError>()) return k->status;
  return std::nullopt;
}

bool is_azure_devops_rate_limit(const ForgeError& e) { return e.as<AzureDevopsThrottled>() != nullptr; }

std::optional<std::uint64_t> forge_retry_after_secs(const ForgeError& e) {
  if (auto* k = e.as<GithubRateLimited>()) return k->retry_after_secs;
  if (auto* k = e.as<GitlabThrottled>()) return k->retry_after_secs;
  if (auto* k = e.as<AzureDevopsThrottled>()) return k->retry_after_secs;
  return std::nullopt;
}

}  // namespace wendro::forge
