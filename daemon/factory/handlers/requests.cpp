/*
 * Takes factory requests from clients and turns the outcome of each into a reply message. The
 * handlers set up by add_factory_handlers try the share service, the ready board text and the
 * agent path first, then call handle_factory_request. That rewrites some requests into others,
 * decides which node serves them, and works down the kinds, awaiting the slow ones and leaving the
 * rest to serve_here. Failures pass through factory_result_reply, which picks the message type the
 * kind's client expects and fills in the ids gathered from the request.
 */
#include "daemon/factory/handlers/requests.hpp"

#include <boost/algorithm/string/join.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/factory/handlers/board_requests.hpp"
#include "daemon/factory/handlers/card_requests.hpp"
#include "daemon/factory/handlers/file_requests.hpp"
#include "daemon/factory/handlers/import_requests.hpp"
#include "daemon/factory/handlers/proposal_requests.hpp"
#include "daemon/factory/handlers/inspect_requests.hpp"
#include "daemon/factory/handlers/holdout_journal_requests.hpp"
#include "daemon/factory/cards/moves.hpp"
#include "daemon/factory/company/org/org_actions.hpp"
#include "daemon/factory/company/org/org_files.hpp"
#include "daemon/factory/company/owner_actions.hpp"
#include "daemon/factory/projects/project_checks.hpp"
#include "daemon/factory/handlers/journal_run_requests.hpp"
#include "daemon/factory/handlers/repo_requests.hpp"
#include "daemon/factory/handlers/rules_requests.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/owner_steps.hpp"
#include "daemon/factory/projects/dry_run.hpp"
#include "daemon/factory/routing.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "daemon/factory/engine/board_order.hpp"
#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using K = ClientMessageKind;

// The answer when routing names another node but the services hold no cluster to reach it through.
constexpr std::string_view kStandalone = "the project's runner node is remote but this daemon is standalone";

using Scope = FactoryRequestScope;

// Each line is compiled only for payloads that have a member of that name, so one template fits
// them all. A payload without the member leaves that part of the scope unset, and renaming such a
// member drops the id from replies without a compile error.
template <class P>
void scope_of(const P& p, Scope& s) {
  if constexpr (requires { p.request_id; }) s.request_id = p.request_id;
  if constexpr (requires { p.account_id; }) s.account_id = p.account_id;
  if constexpr (requires { p.project_id; }) s.project_id = p.project_id;
  if constexpr (requires { p.card_id; }) s.card_id = p.card_id;
  if constexpr (requires { p.item_id; }) s.item_id = p.item_id;
}

// The fold tries every type in P, and the one the payload holds fills the scope. The tests after
// it are for kinds that keep their ids inside a nested record, where scope_of does not look.
template <class... P>
Scope request_scope_of(const ClientMessage& request) {
  Scope s;
  (
      [&] {
        if (const auto* p = request.payload.get<P>()) scope_of(*p, s);
      }(),
      ...);
  // A project save is also among the types of the fold, which can supply its request id; the
  // project and account ids come from the record here. A folder project has no account, so
  // account_id stays unset.
  if (const auto* p = request.payload.get<cm::SaveFactoryProject>()) {
    s.project_id = p->project.id;
    if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p->project.source.v)) s.account_id = forge->account_id;
  }
  if (const auto* p = request.payload.get<cm::SaveFactoryHoldout>()) s.project_id = p->holdout.project_id;
  if (const auto* p = request.payload.get<cm::SaveFactoryProjectBoard>()) s.project_id = p->board.project_id;
  if (const auto* p = request.payload.get<cm::SaveFactoryCard>()) {
    s.project_id = p->card.project_id;
    s.card_id = p->card.id;
  }
  return s;
}

// A new kind whose replies must carry its ids has to be added to this list, or get its own test in
// request_scope_of. Otherwise its scope stays empty, and factory_result_reply, finding no request
// id, answers with a FactoryError.
Scope request_scope(const ClientMessage& request) {
  return request_scope_of<cm::CreateFactoryShare, cm::AcceptFactoryShare, cm::UpdateFactoryShare, cm::RevokeFactoryShare,
                          cm::ListFactoryRepos, cm::CreateFactoryUser, cm::InstallFactoryUserCli, cm::SaveFactoryProject,
                          cm::PatchFactoryProject, cm::InspectFactoryProject, cm::DryRunFactoryProject,
                          cm::GetFactoryRepoRules, cm::PublishFactoryRules, cm::SaveFactoryDefaults, cm::ListFactoryFiles,
                          cm::ReadFactoryFile, cm::SaveFactoryFile, cm::SaveFactoryCard, cm::SaveFactoryAttachment,
                          cm::SaveFactoryProjectBoard, cm::ImportFactoryIssues, cm::MoveFactoryCard,
                          cm::MoveFactoryCardToProject, cm::ApproveFactoryProposal, cm::RunFactoryStep, cm::HoldFactoryCard,
                          cm::ReleaseFactoryCard, cm::GetFactoryCardJournal, cm::AddFactoryCardComment,
                          cm::SetFactoryCheckResult, cm::EditFactoryChecklist, cm::FactoryItemAction,
                          cm::AnswerFactoryDecision, cm::ListFactoryHoldouts, cm::DeleteFactoryHoldout,
                          cm::ApproveFactoryPlan, cm::SendCompanyMessage, cm::CompanyOwnerAction>(request);
}

// A chain of "a", "b" and "c" becomes "a: b: c".
std::string chain_text(const Error& error) { return boost::algorithm::join(error.chain(), ": "); }

// What each kind that a later part of the factory builds answers until then.
std::optional<std::string_view> later_refusal(K kind) {
  // serve_here asks this after its other branches, so a file kind gets the text below only when no
  // file handler took the request before. The default leaves the other kinds to the general
  // refusal.
  switch (kind) {
    case K::CreateFactoryShare:
    case K::AcceptFactoryShare:
    case K::UpdateFactoryShare:
    case K::RevokeFactoryShare:
    case K::ListFactoryShares:
      return "factory sharing with a partner's node is not set up on this node";
    case K::ListFactoryFiles:
    case K::ReadFactoryFile:
    case K::SaveFactoryFile:
      return "the factory's Files tab reads the repository through its mirror, which this node does not keep yet";
    default:
      return std::nullopt;
  }
}

// Absent text and text of nothing but whitespace count alike.
bool trimmed_blank(const std::optional<std::string>& text) { return !text || text::trim_unicode_space(*text).empty(); }

// Stores the factory's settings text. Blank text means clearing them: it becomes nullopt before
// the check, so it is neither parsed as rules nor stored as an empty string.
Result<std::string> save_defaults(const FactoryEngine& engine, const cm::SaveFactoryDefaults& request) {
  std::optional<std::string> text = request.factory_toml;
  if (trimmed_blank(text)) text.reset();
  if (text)
    if (auto r = check_rules_layer(*text); !r) return std::unexpected(std::move(r.error()).context("invalid the factory settings"));
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stored = load_defaults(engine);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Compared after blanks were dropped, so clearing settings that are already clear writes
  // nothing. A stored record under another id does not count as the same, even with equal text,
  // and a record under the fixed id is then written.
  if (*stored && (*stored)->id == factory_defaults_id() && (*stored)->factory_toml == text) return std::string("No changes");
  FactoryDefaults defaults;
  defaults.id = factory_defaults_id();
  const Timestamp now = Timestamp::now();
  const bool same_record = *stored && (*stored)->id == defaults.id;
  defaults.created_at = same_record ? (*stored)->created_at : now;
  defaults.updated_at = now;
  // When the clock has stood still or gone back since the last save, the new record must still
  // carry a later stamp than the one it replaces.
  if (same_record) defaults.updated_at = stamp_after(now, (*stored)->updated_at, 1'000'000);  // a millisecond after
  defaults.factory_toml = std::move(text);
  if (auto r = db::save_factory_defaults(**db, rec::to_value(defaults)); !r) return std::unexpected(std::move(r.error()));
  // The rest happens only once the store has taken the record, so a failed save is not announced.
  // The intake cache is cleared before the factory is woken; the other way round, it could start
  // work on cached results of the old settings.
  publish_change(engine, defaults);
  engine.clear_intake_cache();
  factory_log().info("factory settings saved", {log::kv("cleared", !defaults.factory_toml)});
  engine.wake_factory();
  return std::string("Saved");
}

// The general way to answer with the board, reached when board_text_here gave no ready text.
ServerMessage board_reply(const FactoryEngine& engine, const ClientMessage& request) {
  auto board = factory_view_snapshot(engine);
  if (!board) return factory_result_reply(request, std::unexpected(std::move(board.error())));
  return ServerMessage::make(sm::FactoryBoard{std::move(*board)});
}

// The board served here, as the text of its message; none when it is served elsewhere or does
// not read (the general path answers that). Held until it is queued: the connection's order
// filter knows a board by its text only while someone holds it.
std::shared_ptr<const std::string> board_text_here(const FactoryEngine& engine, const ClientMessage& request) {
  auto route = route_factory_request(engine, request);
  // The route has three outcomes: an error, a node to forward to, or an empty optional meaning
  // this node. Only the last may use the ready text.
  if (!route || *route) return nullptr;
  auto text = numbered_board_message(engine);
  if (!text) return nullptr;
  return std::move(*text);
}

ServerMessage overview_reply(const FactoryEngine& engine, const ClientMessage& request) {
  auto overviews = factory_overviews(engine);
  if (!overviews) return factory_result_reply(request, std::unexpected(std::move(overviews.error())));
  return ServerMessage::make(sm::FactoryOverview{FactoryOverview{std::move(*overviews)}});
}

// The kinds whose success is a list of their own; none for every other kind.
std::optional<Result<ServerMessage>> list_reply(const FactoryEngine& engine, const ClientMessage& request) {
  // The first match wins, and the request is passed on by its type alone. Company and mirror files
  // therefore have to be picked out by handle_factory_request before it calls this function.
  if (const auto* p = request.payload.get<cm::ListFactoryHoldouts>()) return list_holdouts_request(engine, p->project_id);
  if (const auto* p = request.payload.get<cm::SaveFactoryHoldout>()) return save_holdout_request(engine, p->holdout);
  if (const auto* p = request.payload.get<cm::DeleteFactoryHoldout>()) return delete_holdout_request(engine, *p);
  if (const auto* p = request.payload.get<cm::GetFactoryCardJournal>()) return card_journal_request(engine, p->card_id);
  if (const auto* p = request.payload.get<cm::ReadFactoryFile>()) return read_factory_file_request(engine, *p);
  if (const auto* p = request.payload.get<cm::ListFactoryFiles>()) return list_folder_team_files_request(engine, *p);
  return std::nullopt;
}

// The last stop for requests served on this node, where each branch gives a short text or an error
// for factory_result_reply to wrap. It awaits nothing, so it can run on the request's loop or, for
// holds and releases, inside run_blocking.
Result<std::string> serve_here(const FactoryRequestServices& s, const ClientMessage& request) {
  const FactoryEngine& engine = *s.engine;
  if (const auto* p = request.payload.get<cm::SaveFactoryProject>()) {
    auto saved = save_project_request(engine, p->project, s.project_checks);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::string(saved->removed ? "Removed" : "Saved");
  }
  if (const auto* p = request.payload.get<cm::SaveFactoryCard>()) return save_card_request(engine, *p);
  if (const auto* p = request.payload.get<cm::SaveFactoryProjectBoard>()) return save_board_request(engine, p->board);
  if (const auto* p = request.payload.get<cm::HoldFactoryCard>())
    return hold_card(engine, p->card_id, p->holder, p->takeover, p->person);
  if (const auto* p = request.payload.get<cm::ReleaseFactoryCard>()) return release_card_request(engine, p->card_id, p->column, p->person);
  if (const auto* p = request.payload.get<cm::SaveFactoryDefaults>()) return save_defaults(engine, *p);
  if (const auto* p = request.payload.get<cm::ApproveFactoryProposal>()) return approve_project_proposal(engine, p->card_id, p->person);
  if (auto served = serve_journal_or_run_request(engine, request)) return std::move(*served);
  // An empty answer means the file was not one for this handler; the request then falls through to
  // later_refusal.
  if (const auto* p = request.payload.get<cm::SaveFactoryFile>())
    if (auto saved = save_folder_team_file_request(engine, *p)) return std::move(*saved);
  if (auto refusal = later_refusal(request.kind)) return fail(std::string(*refusal));
  return fail("not a factory request");
}

// A client's partial change becomes the save of the whole patched project.
Result<ClientMessage> rewrite_project_patch(const FactoryEngine& engine, const cm::PatchFactoryProject& request) {
  // A patch equal to a default-made one sets nothing and is refused before the project is looked
  // up.
  if (request.patch == FactoryProjectPatch{}) return fail("the change names no setting");
  auto project = factory_project(engine, request.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  // The request id is carried over, so the client can match the reply to its own request. From
  // here on the request is a project save: routing, validation and the form of the reply follow
  // that kind.
  return ClientMessage::make(cm::SaveFactoryProject{patch_project(*project, request.patch, Timestamp::now()), request.request_id});
}

// Takes a team message sent by an agent. The sender is built from the connection's credential and
// is not part of the request, so a request that routes to another node is refused instead of
// forwarded, which would lose who sent it.
boost::asio::awaitable<ServerMessage> agent_company_message(std::shared_ptr<const FactoryRequestServices> services, ClientMessage request,
                                                            std::optional<Uuid> agent) {
  auto route = route_factory_request(*services->engine, request);
  if (!route) co_return factory_result_reply(request, std::unexpected(std::move(route.error())));
  if (*route) co_return factory_result_reply(request, fail("an agent's message to a team is taken on the project's runner node only"));
  // The payload is read without a test: callers must pass a SendCompanyMessage, as the handler
  // below does after checking for one.
  cm::SendCompanyMessage asked = *request.payload.get<cm::SendCompanyMessage>();
  const CompanySender sender{false, agent};
  auto sent = co_await send_company_message(services->engine, std::move(asked), sender);
  co_return factory_result_reply(request, sent);
}

}  // namespace

FactoryRequestScope factory_message_scope(const ClientMessage& request) { return request_scope(request); }

// Relies on the order of the enum: a kind counts as a factory kind only when it is declared
// between these two, both included. The loop in add_factory_handlers walks the same range.
bool is_factory_kind(ClientMessageKind kind) {
  return kind >= K::GetFactoryBoard && kind <= K::CompanyOwnerAction;
}

// Wraps a text or an error in the reply type that belongs to the request's kind. Kinds outside the
// special cases get a FactoryActionResult, where ok tells success from failure.
ServerMessage factory_result_reply(const ClientMessage& request, const Result<std::string>& result) {
  const Scope s = request_scope(request);
  const bool ok = result.has_value();
  std::string message = ok ? *result : chain_text(result.error());
  if (!s.request_id)
    return ServerMessage::make(sm::FactoryError{s.account_id, s.project_id, s.card_id, std::move(message)});
  // These reply types carry data on success, and here they go out with the data empty and the
  // message filled in. Callers therefore build the successful reply themselves and come here with
  // errors only, as the repository listing does below.
  if (const auto* p = request.payload.get<cm::ListFactoryRepos>())
    return ServerMessage::make(sm::FactoryRepos{p->request_id, p->account_id, {}, std::move(message)});
  if (request.kind == K::InspectFactoryProject)
    return ServerMessage::make(sm::FactoryInspection{*s.request_id, ok, std::move(message), std::nullopt});
  if (const auto* p = request.payload.get<cm::GetFactoryRepoRules>())
    return ServerMessage::make(sm::FactoryRepoRules{p->request_id, p->project_id, std::nullopt, std::move(message)});
  if (const auto* p = request.payload.get<cm::ListFactoryFiles>())
    return ServerMessage::make(sm::FactoryFiles{p->request_id, p->scope, {}, std::nullopt, std::nullopt, std::move(message)});
  if (const auto* p = request.payload.get<cm::ReadFactoryFile>())
    return ServerMessage::make(sm::FactoryFileText{p->request_id, p->file, std::nullopt, std::nullopt, std::move(message)});
  return ServerMessage::make(
      sm::FactoryActionResult{*s.request_id, s.account_id, s.project_id, s.card_id, s.item_id, ok, std::move(message)});
}

// Services and request are taken by value, so both live in the coroutine's frame across each
// await. Pointers from payload.get point into that request and hold only until it is assigned anew
// or moved. The rewrites come first because routing and all later tests must see the final
// request.
boost::asio::awaitable<ServerMessage> handle_factory_request(std::shared_ptr<const FactoryRequestServices> services,
                                                             ClientMessage request) {
  const FactoryEngine& engine = *services->engine;
  if (const auto* save = request.payload.get<cm::SaveFactoryFile>()) {
    // A save through the mirror is finished here, before the rewrite and the routing below.
    if (saves_through_mirror(engine, *save)) {
      auto published = co_await save_repo_file_request(engine, *save);
      if (published) engine.clear_intake_cache();  // the repository's rules may have changed
      co_return factory_result_reply(request, published);
    }
    auto rewritten = rewrite_file_save(engine, *save);
    if (!rewritten) co_return factory_result_reply(request, std::unexpected(std::move(rewritten.error())));
    // An empty optional means the save stays as it is. The assignment ends what save points to, so
    // it is not used after this.
    if (*rewritten) request = std::move(**rewritten);
  }
  if (const auto* patch = request.payload.get<cm::PatchFactoryProject>()) {
    auto whole = rewrite_project_patch(engine, *patch);
    if (!whole) co_return factory_result_reply(request, std::unexpected(std::move(whole.error())));
    request = std::move(*whole);
  }
  // The outer Result fails when no route can be found. Inside it, a node id means the request is
  // forwarded there, and an empty optional means it is served here.
  auto route = route_factory_request(engine, request);
  if (!route) co_return factory_result_reply(request, std::unexpected(std::move(route.error())));
  if (*route) {
    if (!services->cluster) co_return factory_result_reply(request, fail(std::string(kStandalone)));
    const Uuid node = **route;
    auto replies = co_await daemon::server::forward_and_parse_reply(services->cluster.get(), request, node);
    // Only the first reply is passed on, and an empty list becomes an error so that the client
    // still gets an answer.
    if (replies.empty()) co_return factory_result_reply(request, fail("invalid response from peer node"));
    co_return std::move(replies.front());
  }
  // The approval is settled before the reply, so the client hears of a refusal at once. Only an
  // approved script is started, and the reply does not wait for it.
  if (const auto* step = request.payload.get<cm::RunFactoryStep>()) {
    auto approved = approve_step_script(engine, step->card_id, step->script_sha256, step->person);
    if (!approved) co_return factory_result_reply(request, std::unexpected(std::move(approved.error())));
    // Copied out because the approved step is moved into the spawned run before the reply names
    // the user.
    const std::string ops_user = approved->ops_user;
    // The script runs on its own; the owner hears of it in the card's journal and note.
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                          run_owner_step(services->engine, std::move(*approved), step->person), boost::asio::detached);
    co_return factory_result_reply(request, "Running the approved script as " + ops_user);
  }
  if (const auto* move = request.payload.get<cm::MoveFactoryCardToProject>()) {
    // Tidying the old repository reaches its forge and git.
    cm::MoveFactoryCardToProject asked = *move;
    auto moved = co_await move_factory_card_to_project(engine, std::move(asked));
    co_return factory_result_reply(request, moved);
  }
  if (const auto* message = request.payload.get<cm::SendCompanyMessage>()) {
    cm::SendCompanyMessage asked = *message;
    // No sender is passed on this path: messages from a connection with a session credential were
    // taken by agent_company_message before.
    auto sent = co_await send_company_message(services->engine, std::move(asked));
    co_return factory_result_reply(request, sent);
  }
  if (const auto* order = request.payload.get<cm::CompanyOwnerAction>()) {
    // An organisation's company lives in its repository on GitHub.
    const auto* org = std::get_if<CompanyScope::Organization>(&order->scope.v);
    if (org) {
      auto done = co_await handle_org_company_action(services->engine, org->account_id, order->action);
      co_return factory_result_reply(request, done);
    }
    co_return factory_result_reply(request, handle_company_owner_action(engine, order->scope, order->action));
  }
  if (const auto* dry = request.payload.get<cm::DryRunFactoryProject>()) {
    auto project = factory_project(engine, dry->project_id);
    if (!project) co_return factory_result_reply(request, std::unexpected(std::move(project.error())));
    // The project is marked before the run is spawned, with no await between the test and the
    // mark. A second request that comes while the mark stands is refused, so two runs of one
    // project do not overlap.
    if (!engine.try_mark_inflight(project->id)) co_return factory_result_reply(request, fail("a dry run of this project is already running"));
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, project_dry_run(services->engine, std::move(*project), services->forge_credential),
                          boost::asio::detached);
    co_return factory_result_reply(request, std::string("Dry run started"));
  }
  if (const auto* inspect = request.payload.get<cm::InspectFactoryProject>()) {
    // A missing service and a service that knows no user both end as nullopt.
    auto user = services->default_session_user ? services->default_session_user() : std::nullopt;
    auto detected = co_await inspect_project_source(engine, inspect->source, inspect->prepare, std::move(user), services->forge_credential);
    if (!detected) co_return factory_result_reply(request, std::unexpected(std::move(detected.error())));
    co_return ServerMessage::make(sm::FactoryInspection{inspect->request_id, true, std::nullopt, std::move(*detected)});
  }
  if (const auto* image = request.payload.get<cm::SaveFactoryAttachment>()) {
    auto user = services->default_session_user ? services->default_session_user() : std::nullopt;
    co_return factory_result_reply(request, save_factory_attachment(engine, services->attachments, *image, user));
  }
  if (const auto* rules = request.payload.get<cm::GetFactoryRepoRules>()) {
    const cm::GetFactoryRepoRules asked = *rules;
    auto reply = co_await repo_rules_request(services->engine, asked.request_id, asked.project_id, services->forge_credential);
    if (reply) co_return std::move(*reply);
    co_return factory_result_reply(request, std::unexpected(std::move(reply.error())));
  }
  if (const auto* publish = request.payload.get<cm::PublishFactoryRules>()) {
    const Uuid project_id = publish->project_id;
    auto published = co_await publish_rules_request(services->engine, project_id);
    co_return factory_result_reply(request, published);
  }
  // Without a blocking pool both kinds fall through to serve_here at the end and run on the loop.
  // The lambda may capture by reference because this coroutine waits for it, which keeps services
  // and request in place.
  if (services->blocking && (request.kind == K::HoldFactoryCard || request.kind == K::ReleaseFactoryCard)) {
    // A hold claims its card's issue on GitHub and a release lets the claim go: off the loop.
    auto served = co_await run_blocking(*services->blocking, [&services, &request] { return serve_here(*services, request); });
    co_return factory_result_reply(request, served);
  }
  if (const auto* import = request.payload.get<cm::ImportFactoryIssues>()) {
    // The listing asks GitHub: off the request's loop.
    if (!services->blocking) co_return factory_result_reply(request, import_board_issues(engine, services->open_issues, services->issue_dependencies, *import));
    // The import pointer is copied into the lambda but points into request, which stays untouched
    // in this frame until the await ends.
    auto imported = co_await run_blocking(*services->blocking, [&services, import] {
      return import_board_issues(*services->engine, services->open_issues, services->issue_dependencies, *import);
    });
    co_return factory_result_reply(request, imported);
  }
  if (const auto* repos = request.payload.get<cm::ListFactoryRepos>()) {
    auto listed = list_factory_repos(*services, repos->account_id);
    if (!listed) co_return factory_result_reply(request, std::unexpected(std::move(listed.error())));
    co_return ServerMessage::make(sm::FactoryRepos{repos->request_id, repos->account_id, std::move(*listed), std::nullopt});
  }
  // The request is moved away here, which is allowed only because this branch always returns.
  if (is_factory_user_kind(request.kind)) co_return co_await serve_factory_user_request(services->users, std::move(request));
  if (request.kind == K::GetFactoryBoard) co_return board_reply(engine, request);
  if (request.kind == K::GetFactoryOverview) co_return overview_reply(engine, request);
  // An organisation's company files, on the account's host node.
  if (const auto* read = request.payload.get<cm::ReadFactoryFile>(); read && std::holds_alternative<FactoryFileRef::CompanyRepo>(read->file.v)) {
    auto text = co_await read_company_file_request(engine, *read);
    if (text) co_return std::move(*text);
    co_return factory_result_reply(request, std::unexpected(std::move(text.error())));
  }
  // Has to come before the mirror test and list_reply, which would pass a company's listing to the
  // code for folder team files.
  if (const auto* list = request.payload.get<cm::ListFactoryFiles>(); list && std::holds_alternative<FactoryFilesScope::Company>(list->scope.v)) {
    auto files = co_await list_company_files_request(engine, *list);
    if (files) co_return std::move(*files);
    co_return factory_result_reply(request, std::unexpected(std::move(files.error())));
  }
  if (const auto* save = request.payload.get<cm::SaveFactoryFile>(); save && std::holds_alternative<FactoryFileRef::CompanyRepo>(save->file.v)) {
    auto saved = co_await save_company_file_request(engine, *save);
    co_return factory_result_reply(request, saved);
  }
  if (const auto* read = request.payload.get<cm::ReadFactoryFile>(); read && reads_through_mirror(engine, *read)) {
    auto text = co_await read_repo_file_request(engine, *read);
    if (text) co_return std::move(*text);
    co_return factory_result_reply(request, std::unexpected(std::move(text.error())));
  }
  if (const auto* list = request.payload.get<cm::ListFactoryFiles>(); list && lists_through_mirror(engine, *list)) {
    auto files = co_await list_repo_files_request(engine, *list);
    if (files) co_return std::move(*files);
    co_return factory_result_reply(request, std::unexpected(std::move(files.error())));
  }
  // An empty optional lets the request go on, an error is wrapped for its kind, and a message goes
  // out as it is.
  if (auto listed = list_reply(engine, request)) {
    if (*listed) co_return std::move(**listed);
    co_return factory_result_reply(request, std::unexpected(std::move(listed->error())));
  }
  // The answer may leave work to be done, which finish_owner_answer awaits, so the reply tells of
  // the finished outcome.
  if (auto answer = serve_owner_answer_request(engine, request)) {
    auto done = co_await finish_owner_answer(engine, *answer);
    co_return factory_result_reply(request, done);
  }
  co_return factory_result_reply(request, serve_here(*services, request));
}

// Registers the handlers, which all share one services object through the captured pointer.
// Without services an object holding only an engine is made, since the code here uses the engine
// without testing for it, while the cluster, the blocking pool and the session user are tested
// first.
void add_factory_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const FactoryRequestServices> services) {
  if (!services) {
    // A node without the factory's store answers every request with that.
    auto storeless = std::make_shared<FactoryRequestServices>();
    storeless->engine = new_factory_engine(FactoryEngine::Options{});
    services = std::move(storeless);
  }
  for (std::size_t i = static_cast<std::size_t>(K::GetFactoryBoard); i <= static_cast<std::size_t>(K::CompanyOwnerAction); ++i) {
    const auto kind = static_cast<K>(i);
    // Kinds in the range that take no local handler are left out of the table.
    if (!daemon::server::takes_local_handler(kind)) continue;
    // The captured pointer lives in the lambda object and not in the coroutine's frame, so the
    // table must keep the handler while a call is still running.
    table.add(kind, [services](daemon::server::RequestContext ctx, ClientMessage request) -> boost::asio::awaitable<Result<void>> {
      if (services->share_requests) {
        // Share requests, and requests on a project shared in from a partner's node, are served
        // by the share code; a request forwarded from a peer is not sent on again.
        const bool local_only = ctx.forwarded_from.has_value();
        auto shared = co_await services->share_requests(request, ctx.identity, local_only);
        // An empty answer means the request is no business of the share code, and the steps below
        // go on with it.
        if (shared) co_return daemon::server::handler_detail::send(ctx, *shared);
      }
      if (request.kind == K::GetFactoryBoard) {
        // Without a text the request goes on to handle_factory_request, which forwards it, builds
        // the board or reports the error. The pointer stays in scope until the text is queued.
        if (auto text = board_text_here(*services->engine, request)) {
          if (auto sent = ctx.out.queue_text(*text); !sent) co_return failf("websocket send error: {}", sent.error().message());
          co_return Result<void>{};
        }
      }
      // Must stand before the general call below, which would send the message without naming the
      // agent. An identity without a session credential takes that general path.
      if (const auto* message = request.payload.get<cm::SendCompanyMessage>();
          message && ctx.identity && ctx.identity->session_credential()) {
        // An agent's team message is its own, never the owner's (owner_actions.hpp).
        const std::optional<Uuid> agent = ctx.identity->session_credential()->chat;
        ServerMessage reply = co_await agent_company_message(services, request, agent);
        co_return daemon::server::handler_detail::send(ctx, reply);
      }
      // A refused request is still a reply to send; the handler's own Result speaks of the
      // sending.
      ServerMessage reply = co_await handle_factory_request(services, std::move(request));
      co_return daemon::server::handler_detail::send(ctx, reply);
    });
  }
  // Registered apart from the loop with a handler of its own, which goes straight to
  // serve_owner_checkout without the share, agent and routing steps above.
  if (daemon::server::takes_local_handler(K::CloneFactoryProject))
    table.add(K::CloneFactoryProject, [services](daemon::server::RequestContext ctx, ClientMessage request) -> boost::asio::awaitable<Result<void>> {
      const auto* asked = request.payload.get<cm::CloneFactoryProject>();
      if (!asked) co_return fail("not a clone_factory_project request");
      ServerMessage reply =
          co_await serve_owner_checkout(services->engine, *asked, services->forge_credential, services->checkout_projects);
      co_return daemon::server::handler_detail::send(ctx, reply);
    });
}

}  // namespace wendro::factory
