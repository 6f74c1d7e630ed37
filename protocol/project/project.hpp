#pragma once
// The shared record of a project: a named folder on one node with its settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class RepoHost : std::uint8_t { Github, AzureDevops };
REC_DECLARE(RepoHost)

// The forge repository a project is linked to.
struct ProjectRepoLink {
  RepoHost host{};
  std::string repo;
};
REC_DECLARE(ProjectRepoLink)

// A project's repository link together with the project's id.
struct ProjectRepo {
  Uuid project_id;
  RepoHost host{};
  std::string repo;
};
REC_DECLARE(ProjectRepo)

struct Project {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string working_dir;
  Timestamp created_at;
  std::optional<Timestamp> last_active;
  Timestamp updated_at;  // the Unix epoch when never stamped
  std::optional<Uuid> node_id;
  std::map<std::string, std::string> run_as_users;  // node id text, or "*" for every other node
  std::optional<std::string> default_shell;
  std::optional<ProjectRepoLink> repo_link;
  ProjectWorkspace workspace;
};
REC_DECLARE(Project)

}  // namespace wendro
