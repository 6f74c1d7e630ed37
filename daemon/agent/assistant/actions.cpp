/*
 * Serves the two requests behind an assistant's action card, proposing and resolving, by appending
 * lines to the agent's transcript. Both handlers first check, as blocking work, that the agent may
 * hold such actions, then append their line the same way. A resolution depends on an earlier
 * proposal: it loads the transcript, finds the action by its id and goes on only while that action
 * has no status. The last function registers both as coroutine handlers that share one services
 * object.
 */
#include "daemon/agent/assistant/actions.hpp"

#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/assistant/action_cards.hpp"
#include "protocol/assistant/action_checks.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

// Read through the services' clock, so the limits checked and the times written follow the same
// source.
std::int64_t now_ms(const AgentServices& s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->now_system().time_since_epoch()).count();
}

Timestamp now_timestamp(const AgentServices& s) { return Timestamp::from_unix_ms(now_ms(s)); }

// One resolution at a time, across every assistant agent of this node. The lock lives while a
// resolution holds or waits for it, so none outlives the loop it was made on.
std::shared_ptr<AsyncMutex> resolve_lock(const asio::any_io_executor& executor) {
  // Overlapping callers must get the same lock, so lookup and creation form one step under this
  // plain mutex. It is released on return, before any coroutine waits.
  static std::mutex mutex;
  static std::weak_ptr<AsyncMutex> current;
  std::lock_guard guard(mutex);
  auto lock = current.lock();
  if (!lock) {
    lock = std::make_shared<AsyncMutex>(executor);
    current = lock;
  }
  return lock;
}

}  // namespace

Result<void> require_assistant_agent(db::Database& db, const Uuid& agent_id) {
  auto agent = db::load_agent(db, agent_id.to_string());
  // Two levels are unwrapped in order: a failed Result is the store's error, an empty value inside
  // it means there is no such agent.
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!*agent) return failf("agent {} not found", agent_id.to_string());
  if ((*agent)->workspace_kind != AgentWorkspaceKind::Assistant) return fail("only Wendro Assistant agents can propose actions");
  return {};
}

asio::awaitable<Result<sm::AssistantActionProposed>> handle_propose_assistant_action(
    const std::shared_ptr<const AgentServices>& services, const cm::ProposeAssistantAction& request) {
  const auto& s = *services;
  if (!s.db || !s.blocking) co_return fail("agent storage is unavailable");
  auto checked = co_await run_blocking(*s.blocking, [&] { return require_assistant_agent(*s.db, request.agent_id); });
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  // The trimmed text is both what is validated and what is written, so a summary of blanks is
  // checked as an empty one.
  const std::string summary(text::trim_unicode_space(request.summary));
  const AssistantActionChecks checks{.now = now_timestamp(s), .factory_rules = s.factory_rules};
  // A returned value is the reason for refusal. This runs before the append, so a refused proposal
  // leaves no line behind.
  if (auto refused = validate_assistant_action(request.action, summary, checks)) co_return fail(*refused);
  const Uuid action_id = Uuid::v4();
  std::string line = assistant_proposal_line(request.action, action_id, summary, now_ms(s));
  auto appended = co_await run_blocking(*s.blocking, [&] { return append_transcript_line(s, request.agent_id, std::move(line)); });
  if (!appended) co_return std::unexpected(std::move(appended.error()));
  // The id is handed out only after the append succeeded, so a later resolution has a proposal
  // line to look for.
  co_return sm::AssistantActionProposed{request.agent_id, action_id};
}

asio::awaitable<Result<void>> handle_resolve_assistant_action(const std::shared_ptr<const AgentServices>& services,
                                                              const cm::ResolveAssistantAction& request) {
  const auto& s = *services;
  if (!s.db || !s.blocking) co_return fail("agent storage is unavailable");
  auto checked = co_await run_blocking(*s.blocking, [&] { return require_assistant_agent(*s.db, request.agent_id); });
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto lock = resolve_lock(s.loop);
  // Loading, the status check and the append must be one step: otherwise two resolutions could
  // both see no status and both append. The guard stays in this coroutine until it returns, so it
  // spans the blocking work.
  auto held = co_await AsyncLockGuard::acquire(lock);
  auto recorded = co_await run_blocking(*s.blocking, [&]() -> Result<void> {
    auto lines = db::load_agent_transcript_lines(*s.db, request.agent_id.to_string());
    if (!lines) return std::unexpected(std::move(lines.error()));
    const auto records = parse_assistant_action(*lines);
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const AssistantActionRecord& r) { return r.id == request.action_id; });
    if (found == records.end()) return failf("action {} not found in this agent", request.action_id.to_string());
    // A repeat is refused even if it carries the same outcome; the first one stands.
    if (found->status) return fail("this action was already resolved");
    auto appended = append_transcript_line(s, request.agent_id, assistant_result_line(request.action_id, request.outcome, now_ms(s)));
    if (!appended) return std::unexpected(std::move(appended.error()));
    return {};
  });
  co_return recorded;
}

void add_assistant_action_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  // Each handler captures its own shared pointer, which keeps the services alive as long as the
  // handler. A coroutine lambda reads its captures from the lambda object, so that object must
  // outlive a running call.
  table.on<cm::ProposeAssistantAction>(
      [services](server::RequestContext, cm::ProposeAssistantAction& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto proposed = co_await handle_propose_assistant_action(services, request);
        if (!proposed) co_return std::unexpected(std::move(proposed.error()));
        co_return std::vector<ServerMessage>{ServerMessage::make(*proposed)};
      });
  table.on<cm::ResolveAssistantAction>(
      [services](server::RequestContext, cm::ResolveAssistantAction& request) -> asio::awaitable<Result<void>> {
        co_return co_await handle_resolve_assistant_action(services, request);
      });
}

}  // namespace wendro::daemon::agent
