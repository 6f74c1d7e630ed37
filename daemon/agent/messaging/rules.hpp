#pragma once
// The rules every agent-to-agent exchange meets, as pure functions: the framing of a delivered
// message, the hop of a chain of agents messaging each other, accounts that match, the names of
// agents in texts, the per-sender rate, and the text an idle watch sends its watchers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kAgentMessageMaxBytes = 32768;
inline constexpr std::uint32_t kAgentChainMaxHops = 6;
inline constexpr std::size_t kAgentMessagesPerMinute = 10;
inline constexpr std::size_t kIdleReplyMaxBytes = 8192;
inline constexpr std::size_t kIdleReplyCutBytes = 8186;

// "[Message from agent \"<title>\" (agent id <id>), sent by its agent, not by the user. …]",
// two line feeds, then the text unchanged.
std::string format_agent_message_prompt(std::string_view sender_title, const Uuid& sender_id, std::string_view text);

// The hop count of the newest "wendro_user" line (its "from_chat" hops), 0 when that line has
// none or there is no such line. Lines that do not read as JSON are skipped.
std::uint32_t latest_user_turn_hops(const std::vector<std::string>& transcript_lines);

// An absent account is the daemon's own; equal byte for byte or with ASCII case ignored.
bool same_account(const std::optional<std::string>& a, const std::optional<std::string>& b,
                  std::string_view daemon_account);

// The trimmed title, or "Chat" when it is empty.
std::string agent_title_or_default(std::string_view title);
// The name inside a text that has the word agent before it: the trimmed title in double
// quotes, or the bare id for an untitled agent.
std::string agent_name_in_text(std::string_view title, std::string_view id);
// Standing alone: the quoted trimmed title, or "agent " and the id.
std::string agent_display_label(std::string_view title, std::string_view id);

// "Finished its turn. Its last reply:\n\n" and the reply (cut to 8186 bytes and " [...]" when
// it is longer than 8192 bytes, never inside a UTF-8 character), or the text for no reply.
std::string idle_notification_text(const std::optional<std::string>& last_reply);

// At most 10 messages a minute per sender, and never the same text to the same receiver twice
// within a minute. Thread-safe; an accepted message is counted.
class AgentMessageRate {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  Result<void> check(const Uuid& from, const Uuid& to, std::string_view text, Instant now);

 private:
  std::mutex mutex_;
  std::map<Uuid, std::deque<Instant>> sent_;
  std::map<std::tuple<Uuid, Uuid, std::string>, Instant> last_text_;
};

}  // namespace wendro::daemon::agent
