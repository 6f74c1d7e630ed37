#pragma once
// What a team keeps per worker, what a worker reported, a member's context usage and one
// worker branch of a team merge.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/team/team_agent.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct WorkerMeta {
  std::optional<std::string> name;
  std::optional<std::string> branch;
  std::optional<std::string> working_dir;
  Timestamp started_at;
  std::uint32_t index = 0;
  TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
  bool operator==(const WorkerMeta&) const = default;
};
REC_DECLARE(WorkerMeta)

// How a result reached the team: the worker reported it, or the stop hook salvaged its last
// message when it exited without reporting.
enum class WorkerReportSource : std::uint8_t { Explicit, StopHookFallback };
REC_DECLARE(WorkerReportSource)

struct WorkerResult {
  std::optional<bool> success;  // none: the outcome is not known
  std::optional<std::string> result;
  Timestamp reported_at;
  WorkerReportSource reported_via = WorkerReportSource::Explicit;
  bool operator==(const WorkerResult&) const = default;
};
REC_DECLARE(WorkerResult)

enum class ContextWindowSource : std::uint8_t { Reported, Assumed };
REC_DECLARE(ContextWindowSource)

struct MemberUsage {
  std::uint64_t context_tokens = 0;
  std::optional<std::uint32_t> context_window;
  std::optional<ContextWindowSource> context_window_source;
  std::optional<std::uint8_t> context_pct;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t turns = 0;
  bool operator==(const MemberUsage&) const = default;
};
REC_DECLARE(MemberUsage)

struct MergePreview {
  Uuid worker_session_id;
  std::optional<std::string> name;
  std::string branch;
  rec::Usize ahead_commits;
  std::vector<std::string> changed_files;
  std::vector<std::string> conflicts;
  bool merged = false;
  std::optional<std::string> error;
  bool operator==(const MergePreview&) const = default;
};
REC_DECLARE(MergePreview)

}  // namespace wendro
