/*
 * Works out the rules of scheduled sends from the arguments alone: the current time is passed in,
 * and no database or session is touched. A draft goes through check_scheduled_send_draft and then
 * apply_scheduled_send_draft, which takes the due time from trigger_fire_at; new_scheduled_send
 * does both for a new send. The others serve delivery, with target labels, terminal input and the
 * length of the sleep.
 */
#include "daemon/scheduler/scheduled_send/rules.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "util/uuid.hpp"

namespace wendro::daemon::scheduler {

namespace {

Timestamp plus_seconds(Timestamp t, std::int64_t seconds) { return Timestamp(t.seconds() + seconds, t.nanos()); }

// Empty text counts as blank too. The unsigned char parameter matters: std::isspace is undefined
// for most negative values, which bytes of UTF-8 text can be in a plain char.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Milliseconds from `now` to `t`; negative when `t` has passed.
std::int64_t millis_until(Timestamp t, Timestamp now) {
  // From 10.9 s to 12.1 s this is 2000 - 800 = 1200 ms. The cast lets the nanosecond difference go
  // below zero.
  return (t.seconds() - now.seconds()) * 1000 + (static_cast<std::int64_t>(t.nanos()) - now.nanos()) / 1000000;
}

}  // namespace

std::optional<std::string> check_scheduled_send_draft(const ScheduledSendDraft& draft, Timestamp now) {
  if (blank(draft.text)) return "the message is empty";
  if (draft.text.size() > kMaxSendTextBytes)
    return fmt::format("the message is {} bytes; the limit is {}", draft.text.size(), kMaxSendTextBytes);
  if (draft.delay_seconds > kMaxSendDelaySeconds) return "the delay is longer than 7 days";
  if (const auto* reset = std::get_if<ScheduleTrigger::UsageReset>(&draft.trigger.v))
    if (reset->resets_at > plus_seconds(now, kMaxUsageResetAheadSeconds)) return "the usage reset time is more than 8 days away";
  // An expiry equal to now is refused, while the limits above accept their exact maximum.
  if (draft.expires_at && *draft.expires_at <= now) return "the expiry time is in the past";
  return std::nullopt;
}

std::optional<Timestamp> trigger_fire_at(const ScheduleTrigger& trigger, std::uint32_t delay_seconds) {
  if (const auto* at = std::get_if<ScheduleTrigger::At>(&trigger.v)) return plus_seconds(at->at, delay_seconds);
  // A reset at 1000 with a delay of 30 is due at 1000 + 60 + 30 = 1090.
  if (const auto* reset = std::get_if<ScheduleTrigger::UsageReset>(&trigger.v))
    return plus_seconds(reset->resets_at, kUsageResetOffsetSeconds + delay_seconds);
  return std::nullopt;
}

void apply_scheduled_send_draft(ScheduledSend& send, const ScheduledSendDraft& draft, Timestamp now) {
  send.text = draft.text;
  send.trigger = draft.trigger;
  send.delay_seconds = draft.delay_seconds;
  send.expires_at = draft.expires_at;
  send.press_enter = draft.press_enter;
  send.wait_idle = draft.wait_idle;
  send.state = ScheduledSendState::Pending;
  send.error.reset();
  send.updated_at = now;
  // For idle and exit triggers this clears an earlier due time, which is what makes step watch for
  // the event again.
  send.fire_at = trigger_fire_at(draft.trigger, draft.delay_seconds);
}

Result<ScheduledSend> new_scheduled_send(const ScheduleTarget& target, const ScheduledSendDraft& draft, Timestamp now) {
  if (auto refused = check_scheduled_send_draft(draft, now)) return fail(std::move(*refused));
  ScheduledSend send;
  send.id = Uuid::v4();
  send.target = target;
  send.created_at = now;
  apply_scheduled_send_draft(send, draft, now);
  return send;
}

// Also the key of the idle counts in the pass, and entries of idle_now must have this same form to
// match.
std::string schedule_target_label(const ScheduleTarget& target) {
  if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&target.v)) return "agent " + agent->agent_id.to_string();
  return "terminal " + std::get<ScheduleTarget::Session>(target.v).session_id.to_string();
}

std::optional<ScheduleTarget> idle_schedule_target(const std::optional<server_message::AgentIdle>& notice) {
  if (!notice) return std::nullopt;
  if (notice->agent_id) return ScheduleTarget{ScheduleTarget::Agent{*notice->agent_id}};
  return ScheduleTarget{ScheduleTarget::Session{notice->session_id}};
}

std::vector<std::string> paste_input_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  if (text.empty()) return chunks;
  // Without the markers a program in the terminal could act on each line as it arrives.
  const bool paste = text.find('\n') != std::string_view::npos;
  if (paste) chunks.emplace_back("\x1b[200~");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + kTerminalInputPiece);
    // A cut inside a character moves back to its first byte (continuation bytes are 10xxxxxx).
    if (end < text.size()) {
      // A 3-byte character at bytes 4095 to 4097 puts the first cut, 4096, on a continuation byte;
      // it moves back to 4095, and the character opens the next piece.
      std::size_t cut = end;
      while (cut > at && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      // When no first byte is found after the start, as in malformed text, the full piece is kept;
      // an end equal to the start would loop forever.
      if (cut > at) end = cut;
    }
    chunks.emplace_back(text.substr(at, end - at));
    at = end;
  }
  if (paste) chunks.emplace_back("\x1b[201~");
  return chunks;
}

std::optional<std::chrono::milliseconds> next_scheduled_send_wait(const std::vector<ScheduledSend>& sends, Timestamp now) {
  // Waiting sends are left out: their due time has passed and would force the shortest sleep each
  // time.
  std::optional<Timestamp> earliest;
  for (const auto& send : sends)
    if (send.state == ScheduledSendState::Pending && send.fire_at && (!earliest || *send.fire_at < *earliest))
      earliest = send.fire_at;
  if (!earliest) return std::nullopt;
  // An overdue send gives 0, which the clamp lifts to 200 ms; 3 s stays 3000 ms, and 40 s becomes
  // 15 s.
  const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(0, millis_until(*earliest, now)));
  return std::clamp<std::chrono::milliseconds>(wait, kShortestSendWait, kLongestSendWait);
}

}  // namespace wendro::daemon::scheduler
