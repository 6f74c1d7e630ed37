/*
 * Sorts a failure text into a kind by searching it for known phrases, table by table, and returns
 * the kind of the first table with a hit. The first table is compared with the text as it came;
 * the others are compared with one lower-cased copy. Since a text can hold phrases from several
 * tables, the order of the checks is part of the result.
 */
#include "daemon/session_supervision/failure_text.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "util/text/ascii.hpp"

namespace wendro::daemon::session_supervision {

namespace {

// Matched with case intact, so each spelling needs its own entry: "Unauthorized" and
// "unauthorized" are found, "UNAUTHORIZED" is not.
constexpr std::string_view kAuthTexts[] = {"Invalid API key", "invalid api key", "OAuth token has expired", "authentication_failed",
                             "Please run /login", "claude auth login", "Unauthorized", "unauthorized", "No API key found",
                             "OPENROUTER_API_KEY", "OpenRouter HTTP 401", "opencode auth login"};
// From here on the tables are compared with lower-cased text, so an entry containing a capital
// letter could never match.
constexpr std::string_view kLogin[] = {"authentication_error", "failed to authenticate", "oauth session expired",
                         "not logged in", "please log in", "invalid x-api-key"};
constexpr std::string_view kOutdated[] = {"does not support this model", "requires a newer version", "or newer is required",
                            "newer version is required", "please upgrade to the latest"};
constexpr std::string_view kContext[] = {"prompt is too long", "context length", "context_length_exceeded", "context window",
                           "context limit", "maximum context", "too many tokens"};
constexpr std::string_view kModel[] = {"model_not_found", "model not found", "unknown model", "invalid model", "no such model",
                         "not a valid model", "model is not supported", "model is not available",
                         "does not have access to model", "do not have access to model"};
// "limit reached" is broad and also occurs in texts about the context size, which is why the
// context table has to be tried before this one.
constexpr std::string_view kUsage[] = {"rate limit", "rate_limit", "usage limit", "limit reached", "hit your limit", "out of credits",
                         "credit balance", "insufficient_quota", "exceeded your current quota", "payment required"};
constexpr std::string_view kOverload[] = {"overloaded", "internal server error", "service unavailable", "bad gateway",
                            "gateway timeout", "server_error", "server error mid-response"};
// The error codes are usually printed in capitals, as in ECONNRESET; they stand here in the lower
// case the text is converted to.
constexpr std::string_view kNetwork[] = {"econnreset", "econnrefused", "etimedout", "enotfound", "eai_again", "fetch failed",
                           "socket hang up", "network error", "connection error", "connection refused",
                           "connection reset", "timed out", "unable to connect", "could not resolve host",
                           "connection lost", "response stopped arriving", "response stalled", "never arrived",
                           "stream was malformed", "went to sleep"};

// A plain substring search without word boundaries, so "network error" also matches "network
// errors". An empty phrase would match every text and must not be added to a table.
bool holds_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

// "Context limit reached" contains both "context limit" and "limit reached"; the context check
// runs first, so the result is `ContextTooLong` and not `UsageLimit`. In the same way "gateway
// timeout: connection timed out" is `Overloaded`, because that table precedes the network one. An
// empty text matches nothing and gives `Unknown`.
AgentFailureKind classify_failure_text(std::string_view text) {
  using K = AgentFailureKind;
  if (holds_any(text, kAuthTexts)) return K::AuthRequired;
  const std::string lower = text::ascii_lower(text);
  if (holds_any(lower, kLogin)) return K::AuthRequired;
  if (holds_any(lower, kOutdated)) return K::CliOutdated;
  if (holds_any(lower, kContext)) return K::ContextTooLong;
  if (holds_any(lower, kModel)) return K::ModelUnavailable;
  if (holds_any(lower, kUsage)) return K::UsageLimit;
  if (holds_any(lower, kOverload)) return K::Overloaded;
  if (holds_any(lower, kNetwork)) return K::Network;
  return K::Unknown;
}

}  // namespace wendro::daemon::session_supervision
