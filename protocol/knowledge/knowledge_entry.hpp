#pragma once
// One item of the user's knowledge: a lesson the coding agents follow, or the mirror of a
// memory file a coding tool keeps for a repository. Entries are never removed: a deletion sets
// `deleted` and replicates like any other change.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/agent_config/applicability.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class KnowledgeKind : std::uint8_t { Lesson, Memory };
REC_DECLARE(KnowledgeKind)

// Review state: an agent proposes, the user approves.
enum class KnowledgeStatus : std::uint8_t { Proposed, Approved };
REC_DECLARE(KnowledgeStatus)

struct KnowledgeEntry {
  Uuid id;
  KnowledgeKind kind{};
  KnowledgeStatus status{};
  std::optional<std::string> repo;  // none for a lesson that applies everywhere
  std::string name;
  std::string body;
  std::optional<std::string> source;  // free text: where the entry came from
  AgentApplicability applies_to;
  bool deleted = false;
  Timestamp created_at;
  Timestamp updated_at;  // decides which copy wins when two meet
};
REC_DECLARE(KnowledgeEntry)

}  // namespace wendro
