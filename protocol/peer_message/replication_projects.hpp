#pragma once
// The replication payloads of projects: the whole record on a change, the id on a deletion.

#include "protocol/project/project.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct ProjectUpserted {
  Project project;
};
REC_DECLARE(ProjectUpserted)

struct ProjectDeleted {
  Uuid project_id;
};
REC_DECLARE(ProjectDeleted)

}  // namespace wendro::peer_message
