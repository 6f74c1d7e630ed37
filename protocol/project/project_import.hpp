#pragma once
// Folders that coding agents have worked in, offered as new projects, and the folders an
// import left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The coding agent whose sessions or configuration name a folder.
enum class ProjectImportSource : std::uint8_t { Claude, Codex };
REC_DECLARE(ProjectImportSource)

struct ProjectImportCandidate {
  std::string path;
  std::string name;  // proposed for the project
  std::vector<ProjectImportSource> sources;
  bool exists = false;
  std::optional<Uuid> project_id;  // the project that already covers the folder
  std::optional<Timestamp> last_used;
};
REC_DECLARE(ProjectImportCandidate)

enum class ProjectImportSkipReason : std::uint8_t { InvalidPath, Missing, AlreadyProject };
REC_DECLARE(ProjectImportSkipReason)

struct ProjectImportSkip {
  std::string path;
  ProjectImportSkipReason reason{};
};
REC_DECLARE(ProjectImportSkip)

}  // namespace wendro
