#pragma once
// An agent's recent conversation as a companion device reads it: the newest transcript lines
// read per provider into user, assistant, thinking and tool messages, consecutive assistant or
// thinking pieces merged, and the list cut to what a small screen shows.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/watch_api/routes.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/watch/watch_reply.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::watch_api {

inline constexpr std::size_t kWatchTranscriptLines = 400;
inline constexpr std::size_t kWatchMessages = 24;
inline constexpr std::size_t kWatchMessageChars = 600;
inline constexpr std::size_t kWatchMessagesBytes = 24576;

using SeenToolIds = std::set<std::string, std::less<>>;

// Extends the last message when it has the same role (a space between), else appends.
void push_merged_message(std::vector<WatchMessageEntry>& messages, WatchMessageRole role, std::string_view text,
                         std::int64_t at_ms);
// "WebSearch: <query>", or "WebSearch" without one.
std::string web_search_label(const std::optional<std::string>& query);
// True when the object has no string `id`, or one not seen before in this read (noted now).
bool keep_new_tool_id(SeenToolIds& seen, const json::Value& object);
// Cleaned, runs of white space made one space, cut to 600 characters; none when empty.
std::optional<WatchMessageEntry> tidy_message_text(WatchMessageEntry message);
// The first line of the description of each new "tool_use" block of a message's content.
std::vector<std::string> tool_use_summaries(const json::Value* content, SeenToolIds& seen);

// The list a device is shown for these transcript entries (oldest first); `older_exist` says
// that older lines were not read.
WatchMessageList build_watch_messages(AgentProvider provider, const std::vector<AgentTranscriptEntry>& entries,
                                      bool older_exist);

boost::asio::awaitable<WatchReply> serve_watch_messages(const WatchServices& services, const WatchRequest& request);

}  // namespace wendro::daemon::watch_api
