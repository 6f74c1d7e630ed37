#pragma once
// The bodies the watch API answers companion devices with: the overview of sessions and usage
// limits, a terminal's screen, pending requests, an agent's recent messages, and the small
// replies (ok, health, a transcription, an error).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/usage/usage.hpp"
#include "protocol/watch/watch_token.hpp"

namespace wendro {

enum class WatchSessionKind : std::uint8_t { Agent, Pty };
REC_DECLARE(WatchSessionKind)

enum class WatchSessionState : std::uint8_t { Waiting, Working, Limit, Done, Idle };
REC_DECLARE(WatchSessionState)

enum class WatchAttentionReason : std::uint8_t { Permission, Question, Other };
REC_DECLARE(WatchAttentionReason)

// What a waiting agent waits for.
struct WatchAttention {
  WatchAttentionReason reason{};
  std::string prompt;
  bool operator==(const WatchAttention&) const = default;
};
REC_DECLARE(WatchAttention)

// One agent or terminal session a companion can look at.
struct WatchSession {
  std::string id;
  WatchSessionKind kind{};
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> node;
  WatchSessionState state{};
  std::optional<WatchAttention> attention;  // set exactly when the state is waiting
  std::optional<std::int64_t> updated_ms;
  bool operator==(const WatchSession&) const = default;
};
REC_DECLARE(WatchSession)

struct WatchUsageLimit {
  std::string provider;
  std::optional<std::string> account;
  UsageLimitWindowKind window{};
  double used_percent = 0;  // null when not finite
  std::optional<std::int64_t> resets_at;  // milliseconds since the Unix epoch
  bool operator==(const WatchUsageLimit&) const = default;
};
REC_DECLARE(WatchUsageLimit)

struct WatchUsage {
  std::vector<WatchUsageLimit> limits;
  bool operator==(const WatchUsage&) const = default;
};
REC_DECLARE(WatchUsage)

struct WatchOverview {
  std::int64_t now_ms = 0;
  std::vector<WatchSession> sessions;
  WatchUsage usage;
  std::vector<WatchScope> caps;  // the scopes of the asking token
  bool operator==(const WatchOverview&) const = default;
};
REC_DECLARE(WatchOverview)

// A terminal's visible screen.
struct WatchScreen {
  std::vector<std::string> lines;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool truncated = false;
  bool operator==(const WatchScreen&) const = default;
};
REC_DECLARE(WatchScreen)

struct WatchQuestionOption {
  std::string label;
  std::optional<std::string> description;
  bool operator==(const WatchQuestionOption&) const = default;
};
REC_DECLARE(WatchQuestionOption)

struct WatchQuestion {
  std::string question;
  std::optional<std::string> header;
  bool multi_select = false;
  std::vector<WatchQuestionOption> options;
  bool operator==(const WatchQuestion&) const = default;
};
REC_DECLARE(WatchQuestion)

// A tool call of an agent that waits for the user's answer; `digest` names this version of it.
struct WatchPendingRequest {
  std::string request_id;
  std::string tool_name;
  std::string summary;
  std::vector<WatchQuestion> questions;
  bool truncated = false;
  bool complete = false;
  std::string digest;
  bool operator==(const WatchPendingRequest&) const = default;
};
REC_DECLARE(WatchPendingRequest)

struct WatchPendingList {
  std::vector<WatchPendingRequest> requests;
  bool operator==(const WatchPendingList&) const = default;
};
REC_DECLARE(WatchPendingList)

enum class WatchMessageRole : std::uint8_t { User, Assistant, Tool, Thinking };
REC_DECLARE(WatchMessageRole)

struct WatchMessageEntry {
  WatchMessageRole role{};
  std::string text;
  std::optional<std::int64_t> at_ms;
  bool operator==(const WatchMessageEntry&) const = default;
};
REC_DECLARE(WatchMessageEntry)

struct WatchMessageList {
  std::vector<WatchMessageEntry> messages;  // oldest first
  bool truncated = false;
  bool operator==(const WatchMessageList&) const = default;
};
REC_DECLARE(WatchMessageList)

struct WatchOk {
  bool ok = true;
  bool operator==(const WatchOk&) const = default;
};
REC_DECLARE(WatchOk)

struct WatchHealth {
  bool ok = true;
  std::string version;
  bool operator==(const WatchHealth&) const = default;
};
REC_DECLARE(WatchHealth)

// The recognised words of an uploaded recording.
struct WatchTranscript {
  std::string text;
  bool operator==(const WatchTranscript&) const = default;
};
REC_DECLARE(WatchTranscript)

struct WatchErrorBody {
  std::string error;  // a short machine code
  std::string message;
  bool operator==(const WatchErrorBody&) const = default;
};
REC_DECLARE(WatchErrorBody)

}  // namespace wendro
