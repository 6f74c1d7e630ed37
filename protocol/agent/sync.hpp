#pragma once
// Records nodes exchange to keep agents' content in step: a workspace change, a content want
// and a read mark.

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentWorkspaceChange {
  std::optional<Timestamp> base_updated_at;  // the workspace state the change builds on
  std::vector<AgentWorkspaceEntry> entries;
  std::vector<std::string> removed;
};
REC_DECLARE(AgentWorkspaceChange)

struct AgentContentWant {
  Uuid agent_id;
  bool workspace = false;  // the whole workspace is wanted, not only the transcript
};
REC_DECLARE(AgentContentWant)

// A read mark as a client sets it; the daemon stamps the time.
struct ReadMarkUpdate {
  std::string key;
  std::optional<std::string> fingerprint;  // none clears the mark
};
REC_DECLARE(ReadMarkUpdate)

struct ReadMark {
  std::string key;
  std::optional<std::string> fingerprint;  // none clears the mark
  Timestamp updated_at;
};
REC_DECLARE(ReadMark)

}  // namespace wendro
