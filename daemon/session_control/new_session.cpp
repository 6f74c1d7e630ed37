#include "daemon/session_control/new_session.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/identity/project_run_as.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/text/ascii.hpp"
#include "util/text/strip_ansi.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReasonLimit = 2048, kReasonHead = 512, kReasonTail = 1536;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// This computer's name, "this node" when it has none to give.
std::string node_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this node";
  return name;
}

// The output the session has published so far (in-band markers left out).
std::string captured_output(const session::Session& session) {
  std::string text;
  auto& shared = *session.output().ring;
  std::lock_guard lock(shared.mutex);
  for (const auto& frame : shared.ring.frames) {
    if (session::is_status_marker(frame.data) || session::is_resize_marker(frame.data) ||
        session::is_bootstrap_marker(frame.data))
      continue;
    text += frame.data;
  }
  return text;
}

std::vector<ServerMessage> refuse(std::string message) { return {server::error_reply(std::move(message))}; }

std::string optional_text(const std::optional<Uuid>& id) { return id ? id->to_string() : std::string(); }

}  // namespace

std::string chain_setup_command(std::string_view setup, std::string_view command) {
  return fmt::format("{} && {}", text::trim_space(setup), text::trim_space(command));
}

std::string run_as_failure_reason(std::string_view captured) {
  std::string text = text::strip_ansi(captured);
  if (text.size() > kReasonLimit) {
    std::size_t head = kReasonHead;
    while (head > 0 && continuation(text[head])) --head;
    std::size_t tail = text.size() - kReasonTail;
    while (tail < text.size() && continuation(text[tail])) ++tail;
    text = text.substr(0, head) + "\n\u2026\n" + text.substr(tail);
  }
  std::string reason(text::trim_space(text));
  if (reason.empty()) return "the run-as wrapper exited immediately";
  return reason;
}

asio::awaitable<std::vector<ServerMessage>> new_session(const ControlServices& services,
                                                        client_message::NewSession request) {
  auto& sessions = *services.sessions;
  const std::string mode(rec::enum_name(request.mode));
  handler_log().info("new_session: received request",
                     {kv("mode", mode), kv("name", request.name.value_or("")),
                      kv("project_id", optional_text(request.project_id)), kv("node_id", optional_text(request.node_id))});

  std::optional<db::ProjectRow> project;
  if (request.project_id) {
    if (services.find_project) project = services.find_project(*request.project_id);
    if (!project) co_return refuse(fmt::format("project {} not found", request.project_id->to_string()));
  }

  // The target node: the project's, else the one the client named. This node is in no
  // cluster, so every session runs here and naming a node is refused.
  std::optional<std::string> target = request.node_id ? std::optional(request.node_id->to_string()) : std::nullopt;
  if (project && project->node_id) {
    if (project->node_id != target) {
      handler_log().warn("new_session: overriding stale client node target with project owner",
                         {kv("project_id", project->id), kv("requested_node_id", target.value_or("")),
                          kv("project_node_id", *project->node_id)});
    }
    target = project->node_id;
  }
  if (target) co_return refuse("node_id targeting requires cluster mode");

  // The request's own account, else the project's for this node, else the node's default as
  // configured now (a reload changes it for the next session).
  std::optional<std::string> run_as = request.run_as_user;
  if (!run_as) {
    std::optional<std::string> node_key;
    if (auto cluster = sessions.cluster()) node_key = cluster->local_node_id().to_string();
    auto fallback = services.default_session_user ? services.default_session_user() : std::nullopt;
    run_as = session::resolve_session_run_as_user(fallback, node_key, services.find_project, request.project_id);
  }

  std::optional<std::string> command = request.command;
  if (!command && project) command = project->default_shell;

  std::optional<std::string> program = command;
  std::optional<std::vector<std::string>> arguments = request.arguments;
  std::optional<RestartPolicy> restart;
  if (request.mode == SessionMode::Pty && request.layout_slot && project) {
    auto slot = find_layout_slot(*project, *request.layout_slot);
    if (slot) restart = slot->restart;
    if (slot && slot->setup) {
      if (!command) co_return refuse("a layout slot with a setup step needs a command to run after it");
      if (arguments && !arguments->empty())
        co_return refuse("a layout slot with a setup step takes its command as one command line, not arguments");
      // Running the project's own setup text through the shell is the point of the step.
      program = "/bin/sh";
      arguments = std::vector<std::string>{"-c", chain_setup_command(*slot->setup, *command)};
    }
  }

  session::CreateSessionRequest create{.name = request.name,
                                       .working_dir = request.working_dir,
                                       .command = program,
                                       .arguments = arguments,
                                       .run_as_user = run_as,
                                       .resume_id = request.resume_id,
                                       .owner = request.owner,
                                       .pty_cols = request.cols,
                                       .pty_rows = request.rows,
                                       .hidden = request.hidden,
                                       .project_id = request.project_id,
                                       .layout_slot = request.layout_slot,
                                       .mode = request.mode,
                                       .provider = request.provider};
  std::function<void(const SessionInfo&)> supervise;
  if (services.watch_new_session) supervise = services.watch_new_session(create, request.tags, restart);
  auto created = co_await create_on_session_loop(services, std::move(create));
  if (!created) co_return refuse(created.error().to_string());
  SessionInfo info = std::move(*created);
  const Uuid id = info.id;
  const std::string id_text = id.to_string();

  if (!request.tags.empty()) {
    if (auto tagged = sessions.apply_session_tags(id, request.tags)) info = std::move(*tagged);
  }

  if (request.mode == SessionMode::Pty && run_as) {
    wendro::Timer pause(co_await asio::this_coro::executor, kRunAsCheckDelay);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!sessions.session_is_live(id)) {
      auto session = sessions.find_session(id);
      std::string reason = run_as_failure_reason(session ? captured_output(*session) : std::string());
      std::string message = fmt::format("The terminal in {} could not start as run-as user `{}` on {}: {}",
                                        info.working_dir, *run_as, node_host_name(), reason);
      handler_log().warn(message, {kv("session_id", id_text), kv("run_as_user", *run_as)});
      co_return refuse(std::move(message));
    }
  }

  handler_log().info("session created", {kv("session_id", id_text), kv("mode", mode), kv("name", info.name.value_or("")),
                                         kv("project_id", optional_text(info.project_id)), kv("node_id", "")});
  const std::optional<std::string_view> detail =
      info.name ? std::optional<std::string_view>(*info.name) : std::optional<std::string_view>("-");
  audit::audit_session_created(services.audit, detail);
  if (supervise) supervise(info);
  co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionCreated{std::move(info)})};
}

}  // namespace wendro::daemon::session_control
