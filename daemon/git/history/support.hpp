#pragma once
// Small pieces the history queries and the reference operations share: a git run for a query,
// a run that must succeed, what HEAD is, the checks of client texts that reach git's command
// line, and the ahead/behind counts of a reference listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/git/runner.hpp"

namespace wendro::daemon::git {

// The first 7 digits of a full commit id (40 to 64 hexadecimal digits); any other text as it is.
std::string short_commit_id(std::string_view id);

// One read-only git run of a query (blocking); its own failure texts are run_git's.
Result<GitOutput> run_history_git(const GitContext& context, const std::vector<std::string>& args);

// The standard output of a run that exited with 0; otherwise "{label} failed: {detail}" with
// the failure detail and the fallback "git exited with code {}".
Result<std::string> run_history_git_checked(const GitContext& context, std::string_view label,
                                            const std::vector<std::string>& args);

// "invalid commit hash: {}" unless the text is 4 to 64 hexadecimal digits.
std::optional<std::string> check_commit_hash(std::string_view text);

enum class GitHeadKind { commit, not_a_repository, unborn };
struct GitHeadState {
  GitHeadKind kind = GitHeadKind::unborn;
  std::string commit;  // the full id, for `commit`
};
// What HEAD of the folder is. Error: "git rev-parse HEAD failed: {}".
Result<GitHeadState> read_head_commit(const GitContext& context);
// The same reader under the name the history queries use.
inline Result<GitHeadState> read_head_state(const GitContext& context) { return read_head_commit(context); }

// (ahead, behind) of a track text such as "ahead 2, behind 3"; 0 for a count that is absent
// or does not read.
std::pair<std::uint32_t, std::uint32_t> parse_track_counts(std::string_view text);

}  // namespace wendro::daemon::git
