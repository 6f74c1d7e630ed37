/*
 * Moves a project's last-active time forward, with the in-memory row deciding whether a touch
 * counts. The row changes under the lock; the database write, the replication and the reply follow
 * outside it.
 */
#include "daemon/project/activity.hpp"

#include <mutex>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "protocol/server_message/files/projects.hpp"

namespace wendro::daemon::project {

namespace sm = server_message;

std::optional<ServerMessage> touch_project_last_active(const ProjectServices& services,
                                                       const std::optional<Uuid>& project_id, Timestamp now) {
  if (!project_id || !services.projects || !services.lock) return std::nullopt;
  db::ProjectRow row;
  {
    std::unique_lock guard(*services.lock);
    auto found = services.projects->find(project_id->to_string());
    if (found == services.projects->end()) return std::nullopt;
    const auto& last = found->second.last_active;
    // With a stored time of 100000 ms, a touch at 129999 is dropped and one at 130000 is kept. A
    // project without a stored time passes at once.
    if (last && now.unix_ms() - last->unix_ms() < std::chrono::milliseconds(kProjectTouchInterval).count())
      return std::nullopt;
    found->second.last_active = now;
    // The copy lets the later steps work without the lock.
    row = found->second;
  }
  persist_project_last_active(services, row.id, now);
  auto project = to_project(row);
  // In a cluster the new time reaches every peer, so a touch elsewhere within 30 s does nothing.
  if (services.replicate) services.replicate(project);
  return ServerMessage::make(sm::ProjectUpdated{std::move(project)});
}

void persist_project_last_active(const ProjectServices& services, const std::string& project_id, Timestamp last_active) {
  if (!services.db || !services.blocking) return;
  // The task owns copies of what it uses, because it can run after this call has returned and its
  // reference arguments are gone.
  boost::asio::post(*services.blocking, [db = services.db, project_id, last_active] {
    if (auto saved = db::save_project_last_active(*db, project_id, last_active); !saved) {
      static const Log log("wendro_daemon::server::project_handlers");
      log.warn("failed to persist project last_active",
               {log::kv("project_id", project_id), log::kv("error", saved.error().to_string())});
    }
  });
}

}  // namespace wendro::daemon::project
