#pragma once
// A scheduled send: a text the daemon types into an agent or a terminal session later, when
// its trigger fires: at an instant, when a usage window resets, on idleness or on an exit.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The agent or terminal session that receives the text.
struct ScheduleTarget {
  struct Agent {
    Uuid agent_id;
    bool operator==(const Agent&) const = default;
  };
  struct Session {
    Uuid session_id;
    bool operator==(const Session&) const = default;
  };
  std::variant<Agent, Session> v;
  bool operator==(const ScheduleTarget&) const = default;
};
REC_DECLARE(ScheduleTarget::Agent)
REC_DECLARE(ScheduleTarget::Session)
REC_DECLARE(ScheduleTarget)

// The usage-limit window of an agent account whose reset a trigger waits for.
enum class UsageWindowKind : std::uint8_t { Session, Weekly };
REC_DECLARE(UsageWindowKind)

struct ScheduleTrigger {
  struct At {
    Timestamp at;
    bool operator==(const At&) const = default;
  };
  struct UsageReset {
    UsageWindowKind window{};
    Timestamp resets_at;
    bool operator==(const UsageReset&) const = default;
  };
  struct WhenIdle {
    ScheduleTarget target;
    bool operator==(const WhenIdle&) const = default;
  };
  struct WhenExits {
    Uuid session_id;
    bool operator==(const WhenExits&) const = default;
  };
  std::variant<At, UsageReset, WhenIdle, WhenExits> v;
  bool operator==(const ScheduleTrigger&) const = default;
};
REC_DECLARE(ScheduleTrigger::At)
REC_DECLARE(ScheduleTrigger::UsageReset)
REC_DECLARE(ScheduleTrigger::WhenIdle)
REC_DECLARE(ScheduleTrigger::WhenExits)
REC_DECLARE(ScheduleTrigger)

enum class ScheduledSendState : std::uint8_t { Pending, Waiting, Missed, Expired, Failed };
REC_DECLARE(ScheduledSendState)

// What a client asks to have sent; the target travels beside it in the request.
struct ScheduledSendDraft {
  std::string text;
  ScheduleTrigger trigger;
  std::uint32_t delay_seconds = 0;
  std::optional<Timestamp> expires_at;
  bool press_enter = true;
  bool wait_idle = true;
  bool operator==(const ScheduledSendDraft&) const = default;
};
REC_DECLARE(ScheduledSendDraft)

// A scheduled send as the daemon keeps, stores and lists it.
struct ScheduledSend {
  Uuid id;
  ScheduleTarget target;
  std::string text;
  ScheduleTrigger trigger;
  std::uint32_t delay_seconds = 0;
  std::optional<Timestamp> expires_at;
  bool press_enter = false;
  bool wait_idle = false;
  ScheduledSendState state{};
  std::optional<Timestamp> fire_at;  // none for the idle and exit triggers
  std::optional<std::string> error;  // why the send did not go out
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const ScheduledSend&) const = default;
};
REC_DECLARE(ScheduledSend)

}  // namespace wendro
