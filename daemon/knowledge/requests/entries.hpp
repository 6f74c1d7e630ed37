#pragma once
// Knowledge entries and lessons: the one save path of an entry (checked, its creation time
// kept, stored, told to the peers and clients, the maintenance loop woken), and the four
// requests around it: the list, a client's save, an agent's proposal and the lessons that
// apply to the asking agent.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"

namespace wendro::knowledge {

// Every stored entry, oldest change first.
Result<std::vector<KnowledgeEntry>> stored_entries(db::Database& db);

// The stored entry, or the refusal or failure text.
boost::asio::awaitable<Result<KnowledgeEntry>> save_knowledge_entry(const KnowledgeServices& services, KnowledgeEntry entry);

// The text holds a secret this node keeps itself (its tokens, keys, a session credential),
// which carries no marker a pattern would find: copied anywhere, it would reach every node.
bool holds_node_secret(const config::DaemonConfig& config, const std::vector<std::string>& others, std::string_view text);

// Gossips `knowledge_upserted` to the peers and sends `knowledge_saved` to this node's clients.
void publish_knowledge_entry(const KnowledgeServices& services, const KnowledgeEntry& entry);

// The key of the repository holding the path; none for no path, a blank one or no repository.
std::optional<std::string> repo_key_of(const std::optional<std::string>& path);

// A proposed lesson with a fresh id: name and body trimmed of white space, made at `now`.
KnowledgeEntry new_knowledge_entry(std::string_view title, std::string_view body, std::optional<std::string> source,
                                   std::optional<std::string> repo, Timestamp now);

struct LessonViewer {
  std::optional<Uuid> node;
  std::optional<std::string> user;  // the account the caller's credential names
};
// Approved, live lessons that are global or of `repo` (with none: global only) and pass
// `in_scope`; oldest first, equal times in list order.
std::vector<KnowledgeEntry> select_lessons(const std::vector<KnowledgeEntry>& entries, const std::optional<std::string>& repo,
                                           const std::function<bool(const KnowledgeEntry&)>& in_scope);
// select_lessons limited to the viewer's node and account when a lesson names any.
std::vector<KnowledgeEntry> lessons_for_viewer(const std::vector<KnowledgeEntry>& entries,
                                               const std::optional<std::string>& repo, const LessonViewer& viewer);

boost::asio::awaitable<ServerMessage> list_knowledge(const KnowledgeServices& services, std::optional<KnowledgeKind> kind);
boost::asio::awaitable<ServerMessage> save_knowledge(const KnowledgeServices& services, KnowledgeEntry entry);
boost::asio::awaitable<ServerMessage> propose_lesson(const KnowledgeServices& services, client_message::ProposeLesson request);
boost::asio::awaitable<ServerMessage> get_lessons(const KnowledgeServices& services, std::optional<std::string> repo_path,
                                                  std::optional<std::string> account);

}  // namespace wendro::knowledge
