#pragma once
// The state of one GitHub account as its poller publishes it: repositories, open pull
// requests, issues and workflow runs, with the sign-in state and the API rate limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/github/account.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The state of a commit's checks; the pull requests and repositories of both forges use it.
enum class GithubChecks : std::uint8_t { None, Pending, Success, Failure };
REC_DECLARE(GithubChecks)

enum class GithubReviewDecision : std::uint8_t { Approved, ChangesRequested };
REC_DECLARE(GithubReviewDecision)

struct GithubRepo {
  std::string full_name;  // owner/name
  std::optional<std::string> description;
  bool private_ = false;
  bool archived = false;
  bool fork = false;
  std::string default_branch;
  std::optional<Timestamp> pushed_at;
  std::uint64_t open_pulls = 0;
  GithubChecks default_checks = GithubChecks::None;
  std::string html_url;
  GithubOwnerKind owner_kind = GithubOwnerKind::Organization;
};
REC_DECLARE(GithubRepo)

struct GithubPull {
  std::string repo;
  std::uint64_t number = 0;
  std::string title;
  std::string author;
  std::uint64_t author_id = 0;
  bool draft = false;
  Timestamp created_at;
  Timestamp updated_at;
  std::string head_ref;
  std::string head_sha;
  std::string base_ref;
  std::vector<std::string> labels;
  std::vector<std::string> requested_reviewers;
  std::vector<std::uint64_t> requested_reviewer_ids;  // position for position with the logins
  std::vector<std::string> assignees;
  GithubChecks checks = GithubChecks::None;
  std::optional<GithubReviewDecision> review_decision;
  std::string html_url;
};
REC_DECLARE(GithubPull)

// One changed file of a pull request, of either forge.
struct GithubPrFile {
  std::string filename;
  std::string status;  // as the forge reports it
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::optional<std::string> previous_filename;
  std::optional<std::string> patch;
};
REC_DECLARE(GithubPrFile)

struct GithubIssue {
  std::string repo;
  std::uint64_t number = 0;
  std::string title;
  std::string author;
  std::uint64_t author_id = 0;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::uint64_t comments = 0;  // a count
  Timestamp created_at;
  Timestamp updated_at;
  std::string html_url;
};
REC_DECLARE(GithubIssue)

struct GithubWorkflowRun {
  std::string repo;
  std::uint64_t id = 0;
  std::string name;
  std::string display_title;
  std::optional<std::string> head_branch;
  std::string head_sha;
  std::string event;
  std::string status;
  std::optional<std::string> conclusion;
  std::optional<std::string> actor;
  std::uint64_t run_attempt = 0;
  Timestamp created_at;
  Timestamp updated_at;
  std::string html_url;
  std::vector<std::uint64_t> pull_numbers;
};
REC_DECLARE(GithubWorkflowRun)

struct GithubSnapshot {
  Uuid account_id;
  GithubAuth auth;
  std::vector<GithubRepo> repos;
  std::vector<GithubPull> pulls;
  std::vector<GithubIssue> issues;
  std::vector<GithubWorkflowRun> runs;
  std::optional<Timestamp> fetched_at;
  std::optional<GithubRateLimit> rate;
  std::optional<std::string> last_error;
  bool fast = false;  // polled at the fast interval while a run of the user is going
};
REC_DECLARE(GithubSnapshot)

}  // namespace wendro
