#pragma once
// Payloads of the directory and project replies: listings, created folders, projects and their
// import, clone and workspace set-up.

#include <optional>
#include <string>
#include <vector>

#include "protocol/project/project.hpp"
#include "protocol/project/project_import.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct DirectoryListing {
  std::string path;
  std::optional<std::string> parent;  // none at a root
  std::vector<std::string> entries;
};
REC_DECLARE(DirectoryListing)

struct DirectoryCreated {
  std::string path;
};
REC_DECLARE(DirectoryCreated)

// The created project, or the existing one returned instead of a duplicate.
struct ProjectCreated {
  Project project;
};
REC_DECLARE(ProjectCreated)

struct ProjectList {
  std::vector<Project> projects;
};
REC_DECLARE(ProjectList)

struct ProjectUpdated {
  Project project;
};
REC_DECLARE(ProjectUpdated)

struct ProjectDeleted {
  Uuid project_id;
};
REC_DECLARE(ProjectDeleted)

struct ProjectImportCandidates {
  Uuid node_id;  // whose agent tool settings were scanned
  std::vector<ProjectImportCandidate> candidates;
};
REC_DECLARE(ProjectImportCandidates)

struct ProjectsImported {
  Uuid node_id;
  std::vector<Project> created;
  std::vector<ProjectImportSkip> skipped;
};
REC_DECLARE(ProjectsImported)

// An import request that failed as a whole.
struct ProjectImportError {
  Uuid node_id;
  std::string message;
};
REC_DECLARE(ProjectImportError)

struct ProjectCloned {
  Uuid request_id;
  Uuid node_id;  // holds the clone and the project
  Project project;
};
REC_DECLARE(ProjectCloned)

struct ProjectCloneError {
  Uuid request_id;
  Uuid node_id;
  std::string message;
};
REC_DECLARE(ProjectCloneError)

struct WorkspaceProjectCreated {
  Uuid request_id;
  Project project;
};
REC_DECLARE(WorkspaceProjectCreated)

struct WorkspaceProjectError {
  Uuid request_id;
  std::string message;
};
REC_DECLARE(WorkspaceProjectError)

}  // namespace wendro::server_message
