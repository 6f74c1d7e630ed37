/*
 * Checks, stores and selects knowledge entries. A client's save and an agent's proposal share
 * save_knowledge_entry, which validates the entry, looks for secrets, sets the times, writes the
 * row and only then tells peers and clients. Reads start from stored_entries, which parses the
 * rows; the lesson functions then narrow that list by status, repository and viewer. The request
 * functions turn a failure into a knowledge error reply.
 */
#include "daemon/knowledge/requests/entries.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/git/repo_identity.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/session/credential.hpp"
#include "util/base64.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace sm = server_message;
namespace asio = boost::asio;

namespace {

ServerMessage knowledge_error(std::string message) { return ServerMessage::make(sm::KnowledgeError{std::move(message)}); }

// A session credential anywhere in the text: the credential prefix, then a grant that reads
// and a signature. Whichever node issued it, it works for its session until that ends.
bool holds_session_credential(std::string_view text) {
  // The cast matters: isalnum is undefined for the negative values a plain char can hold for bytes
  // outside ASCII.
  auto credential_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  };
  // The search resumes one character after the last hit, not after the whole run, so a false start
  // cannot hide a credential that begins later in the same run.
  for (auto at = text.find(kSessionCredentialPrefix); at != std::string_view::npos;
       at = text.find(kSessionCredentialPrefix, at + 1)) {
    // Takes the longest run of credential characters, so a credential inside prose ends at the
    // next space, quote or comma.
    auto end = at + kSessionCredentialPrefix.size();
    while (end < text.size() && credential_char(text[end])) ++end;
    auto body = text.substr(at + kSessionCredentialPrefix.size(), end - at - kSessionCredentialPrefix.size());
    auto dot = body.find('.');
    // A dot with something after it is required. For `abc.` the dot is at 3 and the size is 4, so
    // 3 + 1 equals the size and the signature is missing.
    if (dot == std::string_view::npos || dot + 1 == body.size()) continue;
    auto json = base64::decode_url(body.substr(0, dot));
    // Parsing the part before the dot tells a grant from text that merely contains the prefix. The
    // signature itself is not verified.
    if (json && rec::read_text<SessionGrant>(crypto::as_text(*json))) return true;
  }
  return false;
}

}  // namespace

bool holds_node_secret(const config::DaemonConfig& config, const std::vector<std::string>& others, std::string_view text) {
  if (holds_session_credential(text)) return true;
  // These are views into `others` and `config`, not copies, so both must stay alive until the
  // search is done.
  std::vector<std::string_view> secrets(others.begin(), others.end());
  if (config.token) secrets.push_back(*config.token);
  if (config.cluster) secrets.push_back(config.cluster->cluster_token);
  if (config.openrouter && config.openrouter->api_key) secrets.push_back(*config.openrouter->api_key);
  for (const auto& vault : config.vaults) {
    if (vault.access_key) secrets.push_back(*vault.access_key);
    if (vault.secret_key) secrets.push_back(*vault.secret_key);
  }
  // Short values would match ordinary words.
  return std::ranges::any_of(secrets, [&](std::string_view s) { return s.size() >= 8 && text.find(s) != std::string_view::npos; });
}

namespace {

// Letter case is ignored, so `Build` and `build` are the same account.
bool same_account(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

Result<std::vector<KnowledgeEntry>> stored_entries(db::Database& db) {
  auto rows = db::list_knowledge_entries(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<KnowledgeEntry> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto entry = rec::read<KnowledgeEntry>(row);
    // One unreadable row fails the whole read, so a caller never takes a partial list for the
    // complete one.
    if (!entry) return std::unexpected(std::move(entry.error()).context("invalid knowledge entry JSON"));
    out.push_back(std::move(*entry));
  }
  return out;
}

void publish_knowledge_entry(const KnowledgeServices& services, const KnowledgeEntry& entry) {
  gossip_if_clustered(services, PeerMessage::make(peer_message::KnowledgeUpserted{entry}));
  // `announce` may be unset; the clients are then not told, while the gossip to the peers has
  // already been handed over.
  if (services.announce) services.announce(ServerMessage::make(sm::KnowledgeSaved{entry}));
}

asio::awaitable<Result<KnowledgeEntry>> save_knowledge_entry(const KnowledgeServices& services, KnowledgeEntry entry) {
  if (!services.db) co_return fail("no database on this node");
  db::KnowledgeEntryCheck check{.name = entry.name, .body = entry.body, .memory = entry.kind == KnowledgeKind::Memory,
                                .repo = entry.repo, .deleted = entry.deleted};
  if (auto refused = db::validate_knowledge_entry(check)) co_return fail(std::move(*refused));
  // A deletion skips the scan, so a secret in an entry does not stop that entry from being marked
  // deleted.
  if (!entry.deleted) {
    const auto config = current_config(services);
    const auto others = services.other_secrets ? services.other_secrets() : std::vector<std::string>{};
    if (holds_node_secret(*config, others, entry.body) || holds_node_secret(*config, others, entry.name))
      co_return fail("this looks like it contains a secret; Wendro will not replicate it");
  }
  // Read once, so a new entry gets the same creation and change time.
  const Timestamp now = services.now();
  auto stored = co_await off_loop(services, [&]() -> Result<KnowledgeEntry> {
    auto existing = db::get_knowledge_entry(*services.db, entry.id.to_string());
    if (!existing) return failf("failed to read the existing entry: {}", existing.error().to_string());
    // The caller's created_at is overwritten either way: an unknown id gets `now`, a known one its
    // stored time. Saved first at 100 and again at 250, an entry ends with created_at 100 and
    // updated_at 250.
    entry.created_at = now;
    if (*existing) {
      auto old = rec::read<KnowledgeEntry>(**existing);
      // An unreadable stored entry stops the save, as its creation time could not be carried over.
      if (!old) return failf("failed to read the existing entry: {}", old.error().to_string());
      entry.created_at = old->created_at;
    }
    entry.updated_at = now;
    if (auto saved = db::upsert_knowledge(*services.db, rec::to_value(entry)); !saved)
      return failf("failed to save: {}", saved.error().to_string());
    return entry;
  });
  if (!stored) co_return stored;
  // Sends the returned copy, which has the final times, and only after the write succeeded, so a
  // failed save is not announced.
  publish_knowledge_entry(services, *stored);
  if (services.knowledge_changed) services.knowledge_changed();
  co_return stored;
}

std::optional<std::string> repo_key_of(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto trimmed = text::trim_space(*path);
  if (trimmed.empty()) return std::nullopt;
  return daemon::git::origin_repo_key(std::filesystem::path(std::string(trimmed)));
}

KnowledgeEntry new_knowledge_entry(std::string_view title, std::string_view body, std::optional<std::string> source,
                                   std::optional<std::string> repo, Timestamp now) {
  // Starts as Proposed, which select_lessons passes over, so the lesson is not handed out until
  // its status is Approved. The empty applies_to sets no limit on nodes or accounts.
  return KnowledgeEntry{.id = Uuid::v4(),
                        .kind = KnowledgeKind::Lesson,
                        .status = KnowledgeStatus::Proposed,
                        .repo = std::move(repo),
                        .name = std::string(text::trim_unicode_space(title)),
                        .body = std::string(text::trim_unicode_space(body)),
                        .source = std::move(source),
                        .applies_to = {},
                        .deleted = false,
                        .created_at = now,
                        .updated_at = now};
}

std::vector<KnowledgeEntry> select_lessons(const std::vector<KnowledgeEntry>& entries, const std::optional<std::string>& repo,
                                           const std::function<bool(const KnowledgeEntry&)>& in_scope) {
  std::vector<KnowledgeEntry> out;
  for (const auto& e : entries) {
    if (e.kind != KnowledgeKind::Lesson || e.status != KnowledgeStatus::Approved || e.deleted) continue;
    // A lesson without a repository passes for every caller. One of repository A stays when A is
    // asked for, and is dropped when B or none is.
    if (e.repo && (!repo || *e.repo != *repo)) continue;
    // An empty function sets no further limit.
    if (in_scope && !in_scope(e)) continue;
    out.push_back(e);
  }
  std::ranges::stable_sort(out, {}, &KnowledgeEntry::created_at);
  return out;
}

std::vector<KnowledgeEntry> lessons_for_viewer(const std::vector<KnowledgeEntry>& entries,
                                               const std::optional<std::string>& repo, const LessonViewer& viewer) {
  // An empty list sets no limit, and both limits must hold. A lesson for node N1 and no users
  // passes for any account on N1, and fails when the viewer's node is unknown.
  return select_lessons(entries, repo, [&](const KnowledgeEntry& e) {
    const auto& nodes = e.applies_to.nodes;
    if (!nodes.empty() && (!viewer.node || std::ranges::find(nodes, *viewer.node) == nodes.end())) return false;
    const auto& users = e.applies_to.users;
    return users.empty() ||
           (viewer.user && std::ranges::any_of(users, [&](const std::string& u) { return same_account(u, *viewer.user); }));
  });
}

asio::awaitable<ServerMessage> list_knowledge(const KnowledgeServices& services, std::optional<KnowledgeKind> kind) {
  auto entries = co_await off_loop(services, [&] { return stored_entries(*services.db); });
  if (!entries) co_return knowledge_error(fmt::format("failed to list knowledge: {}", entries.error().to_string()));
  // Filters by kind alone: the status and the deleted flag are not looked at, unlike in
  // select_lessons.
  if (kind) std::erase_if(*entries, [&](const KnowledgeEntry& e) { return e.kind != *kind; });
  co_return ServerMessage::make(sm::KnowledgeEntries{std::move(*entries), kind});
}

asio::awaitable<ServerMessage> save_knowledge(const KnowledgeServices& services, KnowledgeEntry entry) {
  auto saved = co_await save_knowledge_entry(services, std::move(entry));
  if (!saved) co_return knowledge_error(saved.error().to_string());
  co_return ServerMessage::make(sm::KnowledgeSaved{std::move(*saved)});
}

asio::awaitable<ServerMessage> propose_lesson(const KnowledgeServices& services, client_message::ProposeLesson request) {
  // The entry stores the repository's key, not the path the agent sent. When no key is found, the
  // lesson is a global one.
  auto repo = co_await off_loop(services, [&] { return repo_key_of(request.repo_path); });
  auto entry = new_knowledge_entry(request.title, request.body, std::move(request.source), std::move(repo), services.now());
  co_return co_await save_knowledge(services, std::move(entry));
}

asio::awaitable<ServerMessage> get_lessons(const KnowledgeServices& services, std::optional<std::string> repo_path,
                                           std::optional<std::string> account) {
  auto found = co_await off_loop(services, [&] {
    // The key and the entries are fetched in one trip. Only the entries can fail: a missing key is
    // a valid answer that narrows the result to global lessons.
    return std::make_pair(repo_key_of(repo_path), stored_entries(*services.db));
  });
  if (!found.second) co_return knowledge_error(fmt::format("failed to load lessons: {}", found.second.error().to_string()));
  LessonViewer viewer{.node = services.node_id, .user = std::move(account)};
  co_return ServerMessage::make(sm::KnowledgeEntries{lessons_for_viewer(*found.second, found.first, viewer), std::nullopt});
}

}  // namespace wendro::knowledge
