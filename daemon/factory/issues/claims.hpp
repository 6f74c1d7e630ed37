#pragma once
// The claim marker the factory leaves in an issue comment, read back: which factory account
// claimed the issue for which run, and whether it let the claim go. Other factories working the
// same repository read these to stay off an issue that one of them works on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kClaimMarkerOpening = "<!-- wendro-factory-claim ";

struct FactoryCommentClaim {
  std::string html_url;  // the comment's address; empty when it has none
  std::uint64_t comment_id = 0;
  Uuid account_id;
  Uuid run_id;
  bool released = false;
  bool operator==(const FactoryCommentClaim&) const = default;
};

// The first complete marker of the body: its "account", "run" and "state" keys, in any order,
// the last of a repeated key winning; none without "state" or with an account or run that is
// not a UUID.
std::optional<FactoryCommentClaim> parse_claim_marker(std::string_view body, std::uint64_t comment_id,
                                                      std::string_view html_url);

// One comment object as the forge returns it: its "id" a non-negative integer, its "body" text.
std::optional<FactoryCommentClaim> claim_from_comment(const json::Value& comment);

// The claims of a list of comments, in order; what is not an array gives none.
std::vector<FactoryCommentClaim> read_claim_comments(const json::Value& comments);

}  // namespace wendro::factory
