/*
 * Turns issue comments into claim records by finding the marker in a comment's text and reading
 * its key=value pairs. read_claim_comments walks a JSON list, claim_from_comment checks one
 * entry's fields, and parse_claim_marker does the text work; whatever does not fit yields no claim
 * rather than an error.
 */
#include "daemon/factory/issues/claims.hpp"

namespace wendro::factory {
namespace {

// Unlike std::isspace, this does not depend on the locale and is defined for negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<FactoryCommentClaim> parse_claim_marker(std::string_view body, std::uint64_t comment_id,
                                                      std::string_view html_url) {
  const std::size_t start = body.find(kClaimMarkerOpening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = body.find("-->", start);
  if (end == std::string_view::npos) return std::nullopt;
  // The cut stops before the closing sign, so a value written right against it, such as
  // state=released, is read without it.
  const std::string_view marker = body.substr(start, end - start);

  std::optional<std::string_view> account, run, state;
  std::size_t pos = 0;
  while (pos < marker.size()) {
    while (pos < marker.size() && is_space(marker[pos])) ++pos;
    std::size_t stop = pos;
    while (stop < marker.size() && !is_space(marker[stop])) ++stop;
    const std::string_view token = marker.substr(pos, stop - pos);
    pos = stop;
    // Words without an equals sign are skipped, unknown keys are ignored and a repeated key keeps
    // its last value.
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
    if (key == "account") account = value;
    else if (key == "run") run = value;
    else if (key == "state") state = value;
  }
  if (!state || !account || !run) return std::nullopt;
  auto account_id = Uuid::parse(*account);
  auto run_id = Uuid::parse(*run);
  if (!account_id || !run_id) return std::nullopt;
  // Only the exact word released sets the last field; any other state leaves it false.
  return FactoryCommentClaim{std::string(html_url), comment_id, *account_id, *run_id, *state == "released"};
}

std::optional<FactoryCommentClaim> claim_from_comment(const json::Value& comment) {
  if (!comment.is_object()) return std::nullopt;
  const json::Value* id = comment.find("id");
  const json::Value* body = comment.find("body");
  if (!id || !id->is_unsigned() || !body || !body->is_string()) return std::nullopt;
  const json::Value* url = comment.find("html_url");
  // The link is optional: without one the claim has an empty address, whereas a missing id or body
  // means no claim.
  const std::string_view html_url = url && url->is_string() ? std::string_view(url->as_string()) : std::string_view();
  return parse_claim_marker(body->as_string(), id->as_unsigned(), html_url);
}

std::vector<FactoryCommentClaim> read_claim_comments(const json::Value& comments) {
  std::vector<FactoryCommentClaim> claims;
  if (!comments.is_array()) return claims;
  for (const json::Value& comment : comments.as_array())
    if (auto claim = claim_from_comment(comment)) claims.push_back(std::move(*claim));
  return claims;
}

}  // namespace wendro::factory
