#pragma once
// The JSON bodies of the frames between the daemon and a terminal holder. Written compactly
// with every key in declaration order (absent optional values as null); read from one object
// (unknown keys ignored, a repeated key refused) or from an array of the values in key order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::holder {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct HelloBody {
  std::string secret;
  std::string daemon_version;
  std::optional<std::uint64_t> replay_from;  // none: only output produced from now on
};

// The held child: none started yet, running, or ended (with its exit code when known).
struct HeldChildState {
  struct Idle {};
  struct Running {};
  struct Exited {
    std::optional<std::int32_t> code;
  };
  std::variant<Idle, Running, Exited> v;

  bool idle() const { return std::holds_alternative<Idle>(v); }
  bool running() const { return std::holds_alternative<Running>(v); }
  bool exited() const { return std::holds_alternative<Exited>(v); }
  bool operator==(const HeldChildState&) const = default;
};
inline bool operator==(HeldChildState::Idle, HeldChildState::Idle) { return true; }
inline bool operator==(HeldChildState::Running, HeldChildState::Running) { return true; }
inline bool operator==(const HeldChildState::Exited& a, const HeldChildState::Exited& b) { return a.code == b.code; }

struct HelloOkBody {
  std::string holder_version;
  Uuid session_id;
  std::uint32_t holder_pid = 0;
  std::optional<std::uint32_t> child_pid;
  HeldChildState state;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::uint64_t ring_start = 0;
  std::uint64_t ring_end = 0;
};

// What to start in the holder's terminal. `env` is applied on top of `base_env`; within each
// list a later pair with the same name wins.
struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  EnvPairs base_env;
  EnvPairs env;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct SpawnedBody {
  std::optional<std::uint32_t> child_pid;
};

struct ErrorBody {
  std::string message;
};

struct ResizeBody {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct ExitedBody {
  std::optional<std::int32_t> code;
};

REC_DECLARE(HelloBody)
REC_DECLARE(HeldChildState::Exited)
REC_DECLARE(HeldChildState)
REC_DECLARE(HelloOkBody)
REC_DECLARE(SpawnSpec)
REC_DECLARE(SpawnedBody)
REC_DECLARE(ErrorBody)
REC_DECLARE(ResizeBody)
REC_DECLARE(ExitedBody)

}  // namespace wendro::holder
