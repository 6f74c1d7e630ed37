/*
 * Packs closures over single fields of the server state into the services the member file workers
 * run on, so the workers keep those fields alive without owning the whole state.
 */
#include "daemon/startup/wiring/member_files.hpp"

#include <shared_mutex>

#include "daemon/project/handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/config.hpp"

namespace wendro::daemon {

std::shared_ptr<fs_worker::MemberFileWorkers> member_file_workers(const std::shared_ptr<ServerState>& state) {
  fs_worker::MemberFileServices services;
  std::string key = "standalone";
  if (state->config && state->config->loaded && state->config->loaded->cluster && state->config->loaded->cluster->node_id)
    key = state->config->loaded->cluster->node_id->to_string();
  services.node_key = [key] { return key; };
  // The shared lock is held until to_project has built its result, so the caller gets a value it
  // can use without the lock. A missing map, lock or id gives nullopt.
  services.find_project = [projects = state->projects, lock = state->projects_lock](const Uuid& id) -> std::optional<Project> {
    if (!projects || !lock) return std::nullopt;
    std::shared_lock guard(*lock);
    auto found = projects->find(id.to_string());
    if (found == projects->end()) return std::nullopt;
    return project::to_project(found->second);
  };
  services.blocking = state->blocking;
  services.loop = state->session_loop;  // outlives serving, as the workers do
  return std::make_shared<fs_worker::MemberFileWorkers>(std::move(services));
}

}  // namespace wendro::daemon
