#pragma once
// A terminal that stopped answering input, with its process tree as probed at the time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct StalledProcess {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::string name;
  std::optional<std::string> state;
  std::optional<std::uint64_t> cpu_ms;
};
REC_DECLARE(StalledProcess)

struct SessionStall {
  Timestamp input_at;
  std::optional<Timestamp> last_output_at;
  Timestamp detected_at;
  std::uint32_t unanswered_inputs = 0;
  std::vector<StalledProcess> processes;
};
REC_DECLARE(SessionStall)

}  // namespace wendro
