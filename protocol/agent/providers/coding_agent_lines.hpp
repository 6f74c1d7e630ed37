#pragma once
// The parts of the coding agents' own session files that the usage scan reads: a Claude Code
// line with its message and token counts, a Codex line, and the running Codex context that
// is kept with a file's read position. Everything else in those lines is skipped.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct ClaudeCacheCreation {
  std::uint64_t ephemeral_1h_input_tokens = 0;
};
REC_DECLARE(ClaudeCacheCreation)

struct ClaudeUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<ClaudeCacheCreation> cache_creation;
  std::optional<std::string> speed;  // "fast" marks fast mode
};
REC_DECLARE(ClaudeUsage)

struct ClaudeMessage {
  std::optional<std::string> id;  // one message spans several lines; each id counts once
  std::optional<std::string> model;
  std::optional<ClaudeUsage> usage;
};
REC_DECLARE(ClaudeMessage)

struct ClaudeLine {
  std::string type;
  std::optional<Timestamp> timestamp;
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;  // "sessionId" in the file
  std::optional<ClaudeMessage> message;
};
REC_DECLARE(ClaudeLine)

struct CodexLine {
  std::optional<Timestamp> timestamp;
  std::string type;
  std::optional<rec::AnyJson> payload;  // its shape depends on `type`
};
REC_DECLARE(CodexLine)

struct CodexContext {
  std::string thread;  // the Codex conversation id
  std::string cwd;
  std::string model;
};
REC_DECLARE(CodexContext)

}  // namespace wendro
