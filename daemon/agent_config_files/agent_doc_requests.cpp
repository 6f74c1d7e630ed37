/*
 * Answers client requests about agent documents on this node, each through a handler that
 * add_agent_doc_node_handlers puts in the server's table. A handler wraps its work in a lambda and
 * passes it to answer, which builds the node context, runs the work on the blocking pool when
 * there is one, and turns an error string into an error reply. Status and apply load the stored
 * document first, while preview and discovery work from what the request carries. Errors stay
 * plain strings until answer adds the name of the action that failed.
 */
#include "daemon/agent_config_files/agent_doc_requests.hpp"

#include "daemon/agent_config_files/agent_doc_targets.hpp"
#include "daemon/db/agents/agent_config_tables.hpp"
#include "protocol/client_message/ssh_agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agent_config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent_config_files {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// The action must read as a verb phrase after "failed to": kStatusAction with no database gives
// "failed to read agent doc status: no database on this node".
ServerMessage agent_config_error_reply(std::string_view action, std::string_view error) {
  return ServerMessage::make(server_message::AgentDocError{fmt::format("failed to {}: {}", action, error)});
}

// Returns the refusal text, or nullopt when the apply may go on. Both conditions must hold, so a
// single, non-bulk apply still works on a node with manual sync.
std::optional<std::string> refuse_bulk_apply_when_manual(const AgentConfigContext& ctx, bool bulk) {
  if (bulk && ctx.manual_sync) return std::string("this node syncs agent docs manually; apply on this node directly");
  return std::nullopt;
}

std::expected<AgentDocRecord, std::string> load_agent_doc_or_fail(db::Database& db, const Uuid& id) {
  auto row = db::load_agent_doc(db, id.to_string());
  if (!row) return std::unexpected(row.error().to_string());
  // The outer check above catches a failed query; this inner one catches a query that worked but
  // found no row. The two need different messages.
  if (!*row) return std::unexpected(fmt::format("agent doc {} not found", id.to_string()));
  auto targets = rec::read_text<std::vector<AgentDocTarget>>((*row)->targets_json);
  if (!targets) return std::unexpected(targets.error().to_string());
  // A row without a project_id is a user document, so User is the starting scope. It is replaced
  // only when an id is present, and an id that does not parse fails the load instead of falling
  // back to User.
  AgentDocScope scope{AgentDocScope::User{}};
  if ((*row)->project_id) {
    auto project = Uuid::parse(*(*row)->project_id);
    if (!project) return std::unexpected(project.error().to_string());
    scope.v = AgentDocScope::Project{*project};
  }
  return AgentDocRecord{.id = id, .scope = scope, .shared = (*row)->shared, .targets = std::move(*targets),
                        .created_at = (*row)->created_at, .updated_at = (*row)->updated_at};
}

namespace {

using Reply = std::expected<ServerMessage, std::string>;

constexpr std::string_view kStatusAction = "read agent doc status", kPreviewAction = "preview agent doc", kApplyAction = "apply agent doc",
                           kUsersAction = "list agent users", kDiscoverAction = "discover agent docs";

// One request's work on the blocking pool, its failure turned into the error reply.
template <class F>
asio::awaitable<Result<Replies>> answer(const AgentConfigServices& s, std::string_view action, F& work) {
  // Building the context happens inside this lambda too, so it is done afresh for each request and
  // on the same thread as the work. Capturing by reference holds because the coroutine waits for
  // the result before its frame goes away.
  auto run = [&]() -> Reply { return s.context ? work(s.context()) : work(AgentConfigContext{}); };
  // Without a pool (a table built only to list its kinds) the work runs here.
  Reply reply = std::unexpected(std::string());
  if (s.blocking)
    reply = co_await run_blocking(*s.blocking, run);
  else
    reply = run();
  // A failed piece of work still ends in a successful Result that holds one error message, so the
  // client gets an ordinary reply.
  if (!reply) co_return Replies{agent_config_error_reply(action, reply.error())};
  co_return Replies{std::move(*reply)};
}

// Shared by the status and preview handlers. The preview flag is only copied into the reply; the
// targets are computed the same way for a stored document and a draft.
Reply doc_status(const AgentConfigContext& ctx, const AgentDocRecord& doc, const std::optional<std::string>& user, bool preview) {
  if (!ctx.db) return std::unexpected(std::string("no database on this node"));
  auto env = resolve_agent_render_target(ctx, platform::OsUsers::current(), doc.scope, user);
  if (!env) return std::unexpected(std::move(env.error()));
  auto targets = list_agent_doc_statuses(*ctx.db, *env, doc);
  return ServerMessage::make(server_message::AgentDocStatus{
      .node_id = node_label(ctx), .user = env->context.user, .doc_id = doc.id, .preview = preview, .context = env->context, .targets = std::move(targets)});
}

}  // namespace

// The accounts source is a parameter, so the caller decides which set of users is listed.
ServerMessage list_agent_target_users(const AgentConfigContext& ctx, const platform::OsUsers& users) {
  return ServerMessage::make(server_message::AgentUsers{.node_id = node_label(ctx), .users = list_agent_accounts(ctx, users)});
}

// Each handler is a coroutine lambda, which reads its captures through the closure object. The
// table therefore has to keep a handler until its running calls have finished; the shared pointer
// in the closure keeps the services alive for as long.
void add_agent_doc_node_handlers(server::HandlerTable& table, std::shared_ptr<const AgentConfigServices> services) {
  table.on<client_message::GetAgentDocStatus>(
      [services](RequestContext, client_message::GetAgentDocStatus& request) -> asio::awaitable<Result<Replies>> {
        // The work refers to the request by reference, so it must be awaited inside this handler
        // and not be stored or detached.
        auto work = [&](const AgentConfigContext& ctx) -> Reply {
          if (!ctx.db) return std::unexpected(std::string("no database on this node"));
          auto doc = load_agent_doc_or_fail(*ctx.db, request.doc_id);
          if (!doc) return std::unexpected(std::move(doc.error()));
          return doc_status(ctx, *doc, request.user, false);
        };
        co_return co_await answer(*services, kStatusAction, work);
      });
  table.on<client_message::PreviewAgentDoc>(
      [services](RequestContext, client_message::PreviewAgentDoc& request) -> asio::awaitable<Result<Replies>> {
        // The draft comes whole from the request, so nothing is loaded and the doc_id in the reply
        // is the draft's own.
        auto work = [&](const AgentConfigContext& ctx) { return doc_status(ctx, request.doc, request.user, true); };
        co_return co_await answer(*services, kPreviewAction, work);
      });
  table.on<client_message::ApplyAgentDoc>([services](RequestContext, client_message::ApplyAgentDoc& request) -> asio::awaitable<Result<Replies>> {
    auto work = [&](const AgentConfigContext& ctx) -> Reply {
      // Checked before the database is touched, so a refused bulk apply neither loads the document
      // nor writes a file.
      if (auto refused = refuse_bulk_apply_when_manual(ctx, request.bulk)) return std::unexpected(std::move(*refused));
      if (!ctx.db) return std::unexpected(std::string("no database on this node"));
      auto doc = load_agent_doc_or_fail(*ctx.db, request.doc_id);
      if (!doc) return std::unexpected(std::move(doc.error()));
      // The scope comes from the stored document and only the account from the request, so a
      // client cannot apply a project document as a user document.
      auto env = resolve_agent_render_target(ctx, platform::OsUsers::current(), doc->scope, request.user);
      if (!env) return std::unexpected(std::move(env.error()));
      // There is no failure branch here: whatever happens to the targets is carried in the results
      // of an AgentDocApplied reply, not in an error reply.
      auto results = apply_agent_doc_targets(*ctx.db, *env, *doc, request.targets, request.overwrite);
      return ServerMessage::make(server_message::AgentDocApplied{
          .node_id = node_label(ctx), .user = env->context.user, .doc_id = doc->id, .results = std::move(results)});
    };
    co_return co_await answer(*services, kApplyAction, work);
  });
  table.on<client_message::DiscoverAgentDocs>(
      [services](RequestContext, client_message::DiscoverAgentDocs& request) -> asio::awaitable<Result<Replies>> {
        // Discovery takes its scope straight from the request and needs no stored document, so
        // there is no database check of its own here.
        auto work = [&](const AgentConfigContext& ctx) -> Reply {
          auto env = resolve_agent_render_target(ctx, platform::OsUsers::current(), request.scope, request.user);
          if (!env) return std::unexpected(std::move(env.error()));
          return ServerMessage::make(server_message::AgentDocDiscovered{
              .node_id = node_label(ctx), .user = env->context.user, .scope = request.scope, .context = env->context, .files = discover_instruction_files(*env)});
        };
        co_return co_await answer(*services, kDiscoverAction, work);
      });
  table.on<client_message::ListAgentUsers>([services](RequestContext, client_message::ListAgentUsers&) -> asio::awaitable<Result<Replies>> {
    // This work has no failure path of its own; the Reply return type is there to fit what answer
    // expects.
    auto work = [&](const AgentConfigContext& ctx) -> Reply { return list_agent_target_users(ctx, platform::OsUsers::current()); };
    co_return co_await answer(*services, kUsersAction, work);
  });
}

}  // namespace wendro::daemon::agent_config_files
