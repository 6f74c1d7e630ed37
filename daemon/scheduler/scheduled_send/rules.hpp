#pragma once
// The rules of scheduled sends that need no daemon: the checks a new or changed draft must
// pass, how a draft becomes a stored send and when it is due, how a text is cut into terminal
// input, the names of targets in texts, and how long the delivery loop may sleep.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/schedule/scheduled_send.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::scheduler {

inline constexpr std::size_t kMaxSendsPerTarget = 20;
inline constexpr std::size_t kMaxSendTextBytes = 32768;
inline constexpr std::uint32_t kMaxSendDelaySeconds = 604800;         // 7 days
inline constexpr std::int64_t kMaxUsageResetAheadSeconds = 691200;    // 8 days
inline constexpr std::int64_t kUsageResetOffsetSeconds = 60;
inline constexpr std::size_t kTerminalInputPiece = 4096;
inline constexpr std::chrono::milliseconds kShortestSendWait{200};
inline constexpr std::chrono::seconds kLongestSendWait{15};
inline constexpr std::int64_t kLatenessLimitSeconds = 3600;
inline constexpr std::int64_t kFinishedRetentionSeconds = 604800;
inline constexpr std::chrono::seconds kIdleFireAfter{9};  // more than 9 whole seconds seen idle
inline constexpr std::chrono::milliseconds kEnterPause{200};

// The first rule the draft breaks: empty text, size, delay, usage reset time, expiry.
std::optional<std::string> check_scheduled_send_draft(const ScheduledSendDraft& draft, Timestamp now);

// When a send with this trigger and delay is due; none for the idle and exit triggers, which
// get their time when the loop sees the event.
std::optional<Timestamp> trigger_fire_at(const ScheduleTrigger& trigger, std::uint32_t delay_seconds);

// Writes the draft into the send: pending again, error cleared, due time recomputed. The id,
// target and creation time stay.
void apply_scheduled_send_draft(ScheduledSend& send, const ScheduledSendDraft& draft, Timestamp now);

// A new pending send with a fresh id, or the draft's refusal.
Result<ScheduledSend> new_scheduled_send(const ScheduleTarget& target, const ScheduledSendDraft& draft, Timestamp now);

// "agent <id>" or "terminal <id>".
std::string schedule_target_label(const ScheduleTarget& target);

// The target an agent-idle notice concerns: its agent when it names one, else its session.
std::optional<ScheduleTarget> idle_schedule_target(const std::optional<server_message::AgentIdle>& notice);

// The pieces a text is typed in: bracketed-paste markers around a text with a line feed, the
// text itself in pieces of at most 4096 bytes that never split a UTF-8 character.
std::vector<std::string> paste_input_chunks(std::string_view text);

// How long the loop may sleep: until the earliest pending due time, kept within 200 ms and
// 15 s; none when no pending send has a due time.
std::optional<std::chrono::milliseconds> next_scheduled_send_wait(const std::vector<ScheduledSend>& sends, Timestamp now);

}  // namespace wendro::daemon::scheduler
