#pragma once
// What the git requests reach beyond git itself: the project table (through a lookup the
// start-up wires to it), the blocking pool the runs wait on, the store of worktree rows, and
// the project creation that a clone ends with.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/git/runner.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"

namespace wendro::daemon::git {

// A project as a clone asks for it to be created.
struct NewProject {
  std::string name;
  std::string working_dir;
  std::map<std::string, std::string> run_as_users;
  std::optional<ProjectRepoLink> repo_link;
};

struct GitServices {
  FindProjectFolder find_project_folder;
  boost::asio::thread_pool* blocking = nullptr;
  db::DatabaseHandle db;  // may be empty: worktree rows are then not kept
  std::optional<std::string> node_key;  // this node's id as text, for run-as entries of a clone
  std::optional<Uuid> node_id;          // this node's id in a cluster; none standalone
  // Requests for a project or clone that another node serves go there; none: nothing is
  // forwarded.
  std::shared_ptr<server::PeerForwarder> peers;
  // The node's default session user, read when a request is served; none wired: unset.
  std::function<std::optional<std::string>()> default_session_user;
  // The project handlers' check of a repository link, made before a clone starts.
  std::function<Result<ProjectRepoLink>(const ProjectRepoLink&)> normalize_repo_link;
  // Creates (or returns the existing) project; the project handlers' own creation.
  std::function<boost::asio::awaitable<Result<Project>>(NewProject)> create_project;
  // Whether some project already uses the folder (exact text, trailing separators aside).
  std::function<bool(const std::string&)> folder_in_use;
};

}  // namespace wendro::daemon::git
