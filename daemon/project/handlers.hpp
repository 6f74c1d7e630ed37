#pragma once
// The project records: list, create (an existing project of the same name, folder and node is
// returned instead of a duplicate), update and delete, over the daemon's own project table and
// the store. Other features create projects through `create_project` too (the clone).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/fs/file_change_batch.hpp"
#include "protocol/project/project.hpp"

namespace wendro::daemon::project {

struct ProjectServices {
  std::shared_ptr<std::map<std::string, db::ProjectRow>> projects;
  std::shared_ptr<std::shared_mutex> lock;  // over `projects`
  db::DatabaseHandle db;                    // may be empty: nothing is stored
  boost::asio::thread_pool* blocking = nullptr;
  std::optional<Uuid> node_id;  // this node's id in a cluster; none standalone
  // The account whose coding tools an import scans (its home and environment); none wired: the
  // daemon's own account.
  std::function<Result<AgentSetupTarget>()> agent_account;
  // The daemon's own agent folders, which an import never offers; an entry that cannot be
  // resolved is an error text (logged, and not filtered).
  std::function<std::vector<Result<std::filesystem::path>>()> agent_folders;
  // Ends this node's live sessions of a project and names them; none wired: no sessions end.
  std::function<boost::asio::awaitable<std::vector<Uuid>>(const Uuid&)> end_project_sessions;
  // In a cluster: a stored change of a project, handed on to every peer. Empty standalone.
  std::function<void(const Project&)> replicate;
  std::function<void(const Uuid&)> replicate_removal;
  // In a cluster, a watch of another node's project: `subscribe_files` records the subscriber
  // id, whose relayed batches go to `deliver` until `close`, and asks the owner (its error when
  // the owner cannot be reached); `unsubscribe_files` ends a subscription on every node.
  // Empty standalone: such projects are not watched.
  std::function<boost::asio::awaitable<Result<void>>(Uuid subscriber_id, Uuid project_id, Uuid owner,
                                                     std::function<void(FileChangeBatch)> deliver,
                                                     std::function<void()> close)>
      subscribe_files;
  std::function<boost::asio::awaitable<void>(Uuid subscriber_id)> unsubscribe_files;
  // Writes an update (with the project after it) or a deletion (none after) to the node's change
  // history (blocking); none wired: nothing is recorded.
  std::function<void(const Project& before, const Project* after)> record_change;
};

Project to_project(const db::ProjectRow& row);
db::ProjectRow to_row(const Project& project);

// "owner/name" on GitHub, "org/project/repo" on Azure DevOps, trimmed of white space and
// slashes. Texts: "'{}' is not a repository: expected owner/name" (or org/project/repo).
Result<ProjectRepoLink> parse_repository_slug(const ProjectRepoLink& link);

// The ids of the two projects every node has, which are never deleted.
Uuid scratch_project_id();
Uuid notes_project_id();

// Who asks for a project: a client, which may not name a factory account as its run-as account,
// or the factory registering the checkout it made for one.
enum class ProjectCreator : std::uint8_t { client, factory_checkout };

// The created project, or the existing one of the same name, folder and node.
boost::asio::awaitable<Result<Project>> create_project(const ProjectServices& services,
                                                       client_message::CreateProject request,
                                                       ProjectCreator creator = ProjectCreator::client);

// Saves the row to the store; without a store, nothing.
Result<void> store_project(const ProjectServices& services, const db::ProjectRow& row);

// Whether a project of this node (or of none) uses the folder, trailing separators aside.
bool folder_in_use(const ProjectServices& services, const std::string& folder);

// The project's folder and its run-as entries, copied under the read lock.
std::optional<db::ProjectRow> find_project(const ProjectServices& services, const Uuid& id);

void add_project_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services);

}  // namespace wendro::daemon::project
