#pragma once
// The back-up and snapshot requests: the back-up settings saved, a back-up run now, the
// snapshot handed out or restored, the versions the target holds listed and one restored.

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"

namespace wendro::knowledge {

boost::asio::awaitable<ServerMessage> save_backup_settings(const KnowledgeServices& services, BackupSettings settings);
boost::asio::awaitable<ServerMessage> run_backup(const KnowledgeServices& services);
boost::asio::awaitable<ServerMessage> export_knowledge_snapshot(const KnowledgeServices& services);
boost::asio::awaitable<ServerMessage> restore_knowledge_snapshot(const KnowledgeServices& services, KnowledgeSnapshot snapshot);
boost::asio::awaitable<ServerMessage> list_backup_versions(const KnowledgeServices& services);
boost::asio::awaitable<ServerMessage> restore_backup_version(const KnowledgeServices& services, std::string id);

}  // namespace wendro::knowledge
