/*
 * Removes credentials from text and JSON in layers. redact_value walks a JSON tree, hides members
 * by name and passes the remaining strings to redact_secrets; that first replaces the known
 * secret, then cuts the text into runs of token characters and lets append_redacted_word judge
 * each run. Characters outside such runs are copied unchanged.
 */
#include "client/mcp/redaction.hpp"

#include <algorithm>

#include "client/mcp/tool_roundtrip.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Prefixes of published credential formats: model-provider and payment secret keys, the
// GitHub token kinds and fine-grained tokens, GitLab personal tokens, Slack bot and user
// tokens, AWS access key ids and the Base64 start of a JSON Web Token's header.
constexpr std::string_view kCredentialPrefixes[] = {"sk-",  "sk_",  "ghp_", "gho_",        "ghs_",   "ghu_",
                                                    "github_pat_", "glpat-", "xoxb-", "xoxp-", "AKIA", "eyJ"};

// Slashes and backslashes belong to a run so that a path stays in one piece and can be recognized
// as a path later.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '=' || c == '\\' || c == '_';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// The order of the rules matters: a known prefix decides at once, before the exceptions for paths
// and hex digits. "sk-learn" has 8 bytes and stays, while a run of 16 or more with that prefix is
// hidden.
void append_redacted_word(std::string_view run, std::string& out) {
  const auto keep = [&] { out.append(run); };
  const auto hide = [&] { out.append(kRedacted); };
  // The shortest prefixes have three characters.
  if (run.size() < 3) return keep();
  for (auto prefix : kCredentialPrefixes)
    if (run.starts_with(prefix)) return run.size() >= 16 ? hide() : keep();
  if (run.size() < 40) return keep();
  if (run.find_first_of("/\\") != std::string_view::npos) return keep();  // paths
  if (std::ranges::all_of(run, is_hex)) return keep();                    // digests, commit names
  const bool letter = std::ranges::any_of(run, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  const bool digit = std::ranges::any_of(run, [](char c) { return c >= '0' && c <= '9'; });
  return letter && digit ? hide() : keep();
}

std::string redact_secrets(std::string_view text, std::optional<std::string_view> secret) {
  std::string replaced;
  // A very short secret would also match ordinary text and riddle it with replacements.
  if (secret && secret->size() >= 8) {
    for (std::size_t at = 0;;) {
      const auto found = text.find(*secret, at);
      if (found == std::string_view::npos) {
        replaced.append(text.substr(at));
        break;
      }
      replaced.append(text.substr(at, found - at)).append(kRedacted);
      at = found + secret->size();
    }
    // The view now points into `replaced`, which therefore has to be declared outside this block.
    // The inserted mark survives the next pass: its brackets end a run, and "redacted" is too
    // short to be hidden.
    text = replaced;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = std::string_view::npos;
  // Goes one step past the end so that a run reaching the last character is still flushed.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool token = i < text.size() && is_token_char(text[i]);
    if (token) {
      if (run_start == std::string_view::npos) run_start = i;
      continue;
    }
    if (run_start != std::string_view::npos) {
      append_redacted_word(text.substr(run_start, i - run_start), out);
      run_start = std::string_view::npos;
    }
    if (i < text.size()) out.push_back(text[i]);
  }
  return out;
}

bool is_secret_key(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  for (std::string_view word : {"token", "secret", "password", "passphrase", "api_key", "apikey", "private_key", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

void redact_value(json::Value& value, std::size_t limit, std::optional<std::string_view> secret) {
  if (value.is_string()) {
    // Redacting comes before clipping, since a credential cut short could fall below the length
    // limits and stay visible.
    value.as_string() = clip_chars(redact_secrets(value.as_string(), secret), limit);
  } else if (value.is_array()) {
    for (auto& e : value.as_array()) redact_value(e, limit, secret);
  } else if (value.is_object()) {
    for (auto& m : value.as_object()) {
      // Numbers, booleans and null stay, so a numeric "max_tokens" keeps its value although its
      // name contains "token".
      const bool hideable = m.value.is_string() || m.value.is_array() || m.value.is_object();
      if (hideable && is_secret_key(m.key)) m.value = json::Value(kRedacted);
      else redact_value(m.value, limit, secret);
    }
  }
}

}  // namespace wendro::client::mcp
