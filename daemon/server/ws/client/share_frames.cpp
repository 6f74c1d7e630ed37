/*
 * Cuts JSON frames down to what a ShareScope covers. share_frame_text passes the text to
 * filter_share_frame, which parses it and has decide judge it by its "type"; the outcome is the
 * same text, a rewritten one or none. Accounts and named projects are checked against the scope's
 * own lists, while project and card visibility comes from the last factory_board frame, whose kept
 * ids restrict_board_for_share stores. Board frames therefore have to go through the same scope
 * before the frames that refer to their projects and cards.
 */
#include "daemon/server/ws/client/share_frames.hpp"

#include <algorithm>
#include <array>

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::server {

namespace {

// Passed on the type alone with no look at the content, so a type belongs here only if nothing in
// its frames depends on the scope.
constexpr std::array<std::string_view, 5> kPassed{"error", "keepalive_ack", "factory_error", "factory_inspection",
                                                  "factory_action_result"};

template <class T>
bool contains(const std::vector<T>& list, const T& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

std::optional<Uuid> id_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto id = Uuid::parse(v->as_string());
  if (!id) return std::nullopt;
  return *id;
}

std::string two_keys(std::string_view type, std::string_view key, json::Value value) {
  json::Object out;
  out.push_back(json::Member{.key = "type", .value = json::Value(type)});
  out.push_back(json::Member{.key = std::string(key), .value = std::move(value)});
  return json::to_compact(json::Value(std::move(out)));
}

// A project that is removed or has shared_from set is cut even when the scope names it, because
// that test comes first. A project not named is kept only if its source is a Forge whose account
// is covered.
bool keeps_project(const FactoryProject& p, const ShareScope& scope) {
  if (p.removed || p.shared_from) return false;
  if (scope.names_project(p.id)) return true;
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
  return forge && scope.covers_account(forge->account_id);
}

// A node's part of the board, with only what refers to kept projects; none when nothing is left.
std::optional<FactorySnapshot> restrict_snapshot(FactorySnapshot node, const std::set<Uuid>& projects,
                                                 const std::set<Uuid>& cards) {
  // Both ids must have been kept: an item of a kept project still goes if its card is no longer on
  // the board.
  std::erase_if(node.items, [&](const FactoryItem& i) { return !projects.contains(i.project_id) || !cards.contains(i.card_id); });
  std::erase_if(node.stats, [&](const FactoryProjectStats& s) { return !projects.contains(s.project_id); });
  std::erase_if(node.pipelines, [&](const FactoryPipeline& p) { return !projects.contains(p.project_id); });
  std::erase_if(node.companies, [&](const FactoryCompany& c) {
    const auto* project = std::get_if<CompanyScope::Project>(&c.scope.v);
    return !project || !projects.contains(project->project_id);
  });
  // Only these four lists count: a node with a non-zero running counter but empty lists is left
  // out.
  if (node.items.empty() && node.stats.empty() && node.pipelines.empty() && node.companies.empty()) return std::nullopt;
  // Counters of the home's whole node say nothing about the share.
  node.running = 0;
  node.max_running = 0;
  return node;
}

ShareFrameResult decide(const json::Value& doc, std::string_view type, ShareScope& scope) {
  if (std::ranges::find(kPassed, type) != kPassed.end()) return SharePass{};
  if (type == "factory_board") {
    const json::Value* board = doc.find("board");
    if (!board) return ShareDrop{};
    auto read = rec::read<FactoryBoard>(*board);
    if (!read) return ShareDrop{};
    // This also replaces the scope's visible ids. A board that could not be read has returned
    // above and leaves those of the previous board in force.
    FactoryBoard cut = restrict_board_for_share(std::move(*read), scope);
    return ShareReplace{two_keys("factory_board", "board", rec::to_value(cut))};
  }
  if (type == "factory_files") {
    const json::Value* scope_value = doc.find("scope");
    if (!scope_value) return ShareDrop{};
    auto files_scope = rec::read<FactoryFilesScope>(*scope_value);
    if (!files_scope) return ShareDrop{};
    // Stays false for a scope that is neither a company nor a project, so a further kind is
    // refused until it is handled here.
    bool allowed = false;
    if (const auto* c = std::get_if<FactoryFilesScope::Company>(&files_scope->v)) allowed = scope.covers_account(c->account_id);
    if (const auto* p = std::get_if<FactoryFilesScope::Project>(&files_scope->v)) allowed = scope.project_visible(p->project_id);
    if (!allowed) return ShareDrop{};
    const json::Value* files = doc.find("files");
    if (!files || !files->is_array()) return ShareDrop{};
    json::Array kept;
    for (const auto& f : files->as_array()) {
      auto ref = rec::read<FactoryFileRef>(f);
      // An unreadable entry drops the whole frame, while a readable one outside the scope is just
      // left out: of three files with one outside, two are sent.
      if (!ref) return ShareDrop{};
      if (share_scope_allows_file(*ref, scope)) kept.push_back(f);
    }
    json::Object out = doc.as_object();
    for (auto& m : out)
      if (m.key == "files") m.value = json::Value(std::move(kept));
    return ShareReplace{json::to_compact(json::Value(std::move(out)))};
  }
  if (type == "factory_repos") {
    auto id = id_member(doc, "account_id");
    return id && scope.covers_account(*id) ? ShareFrameResult{SharePass{}} : ShareFrameResult{ShareDrop{}};
  }
  if (type == "factory_file_text") {
    const json::Value* file = doc.find("file");
    if (!file) return ShareDrop{};
    auto ref = rec::read<FactoryFileRef>(*file);
    return ref && share_scope_allows_file(*ref, scope) ? ShareFrameResult{SharePass{}} : ShareFrameResult{ShareDrop{}};
  }
  if (type == "factory_repo_rules") {
    auto id = id_member(doc, "project_id");
    return id && scope.project_visible(*id) ? ShareFrameResult{SharePass{}} : ShareFrameResult{ShareDrop{}};
  }
  if (type == "factory_card_journal") {
    auto id = id_member(doc, "card_id");
    return id && scope.card_visible(*id) ? ShareFrameResult{SharePass{}} : ShareFrameResult{ShareDrop{}};
  }
  if (type == "factory_card_entry_added") {
    const json::Value* entry = doc.find("entry");
    auto id = entry && entry->is_object() ? id_member(*entry, "card_id") : std::nullopt;
    return id && scope.card_visible(*id) ? ShareFrameResult{SharePass{}} : ShareFrameResult{ShareDrop{}};
  }
  // Refusal is the default: a new frame type reaches the client only after it gets a branch above
  // or a place in kPassed.
  return ShareDrop{};
}

}  // namespace

bool ShareScope::covers_account(const Uuid& id) const { return contains(account_ids_, id); }
bool ShareScope::names_project(const Uuid& id) const { return contains(project_ids_, id); }

bool ShareScope::project_visible(const Uuid& id) const {
  std::lock_guard lock(visible_mutex_);
  return visible_projects_.contains(id);
}

bool ShareScope::card_visible(const Uuid& id) const {
  std::lock_guard lock(visible_mutex_);
  return visible_cards_.contains(id);
}

// Both sets change under one lock, so no reader meets a half-made update. They are replaced, not
// merged: after {1, 2} then {2, 3}, id 1 is no longer visible.
void ShareScope::set_visible(std::set<Uuid> projects, std::set<Uuid> cards) {
  std::lock_guard lock(visible_mutex_);
  visible_projects_ = std::move(projects);
  visible_cards_ = std::move(cards);
}

// The order matters: projects are cut first, cards by the projects left, and node contents by
// both, so each id set is gathered only after its list has been cut.
FactoryBoard restrict_board_for_share(FactoryBoard board, ShareScope& scope) {
  std::erase_if(board.projects, [&](const FactoryProject& p) { return !keeps_project(p, scope); });
  std::set<Uuid> projects;
  for (const auto& p : board.projects) projects.insert(p.id);
  std::erase_if(board.boards, [&](const FactoryProjectBoard& b) { return !projects.contains(b.project_id); });
  std::erase_if(board.cards, [&](const FactoryCard& c) { return !projects.contains(c.project_id); });
  std::set<Uuid> cards;
  for (const auto& c : board.cards) cards.insert(c.id);
  std::vector<FactorySnapshot> nodes;
  for (auto& n : board.nodes)
    if (auto kept = restrict_snapshot(std::move(n), projects, cards)) nodes.push_back(std::move(*kept));
  board.nodes = std::move(nodes);
  board.run_as_users = scope.partner_users();
  board.defaults.reset();
  // Comes last because it moves from the sets the steps above read, yet before the return, so the
  // ids are visible by the time the board can be sent.
  scope.set_visible(std::move(projects), std::move(cards));
  return board;
}

bool share_scope_allows_file(const FactoryFileRef& file, const ShareScope& scope) {
  if (const auto* o = std::get_if<FactoryFileRef::ProjectOverlay>(&file.v)) return scope.project_visible(o->project_id);
  if (const auto* r = std::get_if<FactoryFileRef::ProjectRepo>(&file.v)) return scope.project_visible(r->project_id);
  if (const auto* c = std::get_if<FactoryFileRef::CompanyRepo>(&file.v)) return scope.covers_account(c->account_id);
  return false;
}

ShareFrameResult filter_share_frame(std::string_view text, ShareScope& scope) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return ShareDrop{};
  // Presence is enough, whatever the value. Text that is not a JSON object has already been
  // dropped, so it gets no refusal.
  const bool answers_request = parsed->find("request_id") != nullptr;
  const json::Value* type = parsed->find("type");
  ShareFrameResult result = ShareDrop{};
  // The bounds fit the types decide knows: "error" has 5 characters and "factory_card_entry_added"
  // has 24. A longer type added there would be dropped here unless the limit is raised too.
  if (type && type->is_string() && type->as_string().size() >= 5 && type->as_string().size() <= 24)
    result = decide(*parsed, type->as_string(), scope);
  // A dropped frame that carries a request_id turns into an error, so the request does not go
  // unanswered; one without it vanishes silently.
  if (!std::holds_alternative<ShareDrop>(result) || !answers_request) return result;
  json::Object refusal;
  refusal.push_back(json::Member{.key = "type", .value = json::Value("error")});
  refusal.push_back(json::Member{.key = "message", .value = json::Value(kShareRefusal)});
  return ShareReplace{json::to_compact(json::Value(std::move(refusal)))};
}

std::optional<std::string> share_frame_text(std::string text, ShareScope& scope) {
  auto result = filter_share_frame(text, scope);
  if (std::holds_alternative<SharePass>(result)) return text;
  if (auto* r = std::get_if<ShareReplace>(&result)) return std::move(r->text);
  return std::nullopt;
}

}  // namespace wendro::daemon::server
