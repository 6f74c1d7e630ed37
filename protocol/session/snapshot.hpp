#pragma once
// A session as nodes replicate it: its description, output history, owner and generation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct SessionSnapshot {
  SessionInfo info;
  std::vector<std::string> output_history;
  std::optional<Uuid> node_id;
  std::uint64_t generation = 0;
};
REC_DECLARE(SessionSnapshot)

}  // namespace wendro
