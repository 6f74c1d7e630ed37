#pragma once
// The transcript files of one account, read incrementally: every Claude Code project and
// sub-agent file and every Codex day file younger than the retention horizon is read from where
// the last pass stopped, its counted responses and the file's new position stored in one
// transaction. A file that is unchanged in size and modification time is not opened; one that
// was replaced or shrank is read again from its start, passing over what was counted before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"
#include "daemon/usage/transcript_readers.hpp"
#include "util/error.hpp"

namespace wendro::daemon::usage {

inline constexpr std::int64_t kRetentionSeconds = 34'560'000;  // 400 days

struct IngestCounters {
  std::uint64_t sources = 0, responses = 0, failed = 0;
  IngestCounters& operator+=(const IngestCounters& o) {
    sources += o.sources;
    responses += o.responses;
    failed += o.failed;
    return *this;
  }
};

// The name a coding tool is signed in with in a home folder ("" when none or unreadable).
using SignInReader = std::function<std::string(AgentProvider provider, const std::filesystem::path& home)>;

struct AccountPass {
  db::Database& db;
  std::string account;  // the OS account's name ("" for the daemon's own)
  std::filesystem::path home;
  std::int64_t now = 0;  // Unix seconds
  const SignInReader& sign_in;
};

// Fails only when the home folder cannot be opened.
Result<IngestCounters> ingest_account_transcripts(const AccountPass& pass);

// Calls `line` with each complete line after `offset` (without its "\n"); the offset just past the
// last complete line. A last line without its "\n" is neither passed on nor consumed.
Result<std::uint64_t> read_complete_lines(int fd, std::uint64_t offset, const std::function<void(std::string_view)>& line);

// The Codex session key of a file name: its last 36 characters when they form a UUID, else the
// name, without ".jsonl".
std::string codex_session_key(std::string_view file_name);

}  // namespace wendro::daemon::usage
