#pragma once
// The end of a GitHub Actions job's log, downloaded as a stream so a log of any length costs a
// bounded amount of memory, and the check log made of it for reading.

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/forge/github/api/client.hpp"

namespace wendro::forge {

inline constexpr std::size_t kCheckLogDownloadBytes = 131072;
inline constexpr std::size_t kCheckLogTextBytes = 65536;

struct JobLogTail {
  std::string bytes;
  bool truncated = false;
};

// `repo` is an "owner/name" the caller checked.
ForgeResult<JobLogTail> fetch_job_log_tail(GithubClient& client, std::string_view repo, std::uint64_t job_id,
                                           std::size_t max_bytes);

struct CheckLog {
  std::string log;
  bool truncated = false;
};
ForgeResult<CheckLog> fetch_check_log(GithubClient& client, std::string_view repo, std::uint64_t check_run_id);

}  // namespace wendro::forge
