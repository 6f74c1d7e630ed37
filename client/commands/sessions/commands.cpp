#include "client/commands/sessions/commands.hpp"

#include <cctype>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/commands/sessions/claude_processes.hpp"
#include "client/client_log.hpp"
#include "client/commands/sessions/output_stream.hpp"
#include "protocol/agent/transcript/turn_end.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {
namespace sm = server_message;
namespace cm = client_message;
using Kind = ServerMessageKind;

namespace {

std::string_view mode_name(SessionMode mode) {
  switch (mode) {
    case SessionMode::Pty: return "Pty";
    case SessionMode::Sdk: return "Sdk";
    case SessionMode::Adopted: return "Adopted";
  }
  return "Pty";
}

std::string mode_column(SessionMode mode) {
  return text::ascii_lower(mode_name(mode));
}

Result<Uuid> session_arg(const cli::Matches& command) {
  auto text = command.one("session");
  if (!text) return fail("Mismatch between definition and access of `session`");
  auto id = Uuid::parse(*text);
  if (!id) return std::unexpected(std::move(id.error()).context("invalid session id"));
  return *id;
}

// Sends the request and waits for its reply; an `error` reply ends the command with its text.
Task<Result<ServerMessage>> request(DaemonConnection& connection, const Console& console, ClientMessage message,
                                    DaemonConnection::Accepts accepts, std::string_view error_event) {
  if (auto sent = co_await connection.send(std::move(message)); !sent)
    co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await connection.recv_response(std::move(accepts), console);
  if (!reply) co_return reply;
  if (const auto* e = reply->get<sm::Error>()) {
    client_log().error(error_event, {log::kv("error", e->message)});
    co_return fail("error: " + e->message);
  }
  co_return reply;
}

std::string created_lines(std::string_view first, const SessionInfo& s, const std::optional<std::uint32_t>& pid) {
  std::string out = fmt::format("{}{}\n", first, s.id.to_string());
  if (pid) out += fmt::format("  PID:  {}\n", *pid);
  out += fmt::format("  Mode: {}\n  Dir:  {}\n", mode_name(s.mode), s.working_dir);
  if (s.name) out += "  Name: " + *s.name + "\n";
  return out;
}

Task<Result<void>> run_new(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto dir = absolute_path_arg(c.one("dir").value_or("."));
  client_log().info("creating new session", {log::kv("mode", "pty"), log::kv("dir", dir)});
  cm::NewSession req{.working_dir = dir, .mode = SessionMode::Pty, .name = c.one("name")};
  auto message = ClientMessage::make(std::move(req));
  auto accept = accept_kind(Kind::SessionCreated);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error on new session");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& s = reply->get<sm::SessionCreated>()->session;
  client_log().debug("session created", {log::kv("session_id", s.id.to_string())});
  console.print(created_lines("Session created: ", s, std::nullopt));
  co_return Result<void>{};
}

Task<Result<void>> run_ls(DaemonConnection& conn, const Console& console) {
  client_log().info("listing sessions");
  auto message = ClientMessage::of(ClientMessageKind::ListSessions);
  auto accept = accept_kind(Kind::SessionList);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error listing sessions");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& sessions = reply->get<sm::SessionList>()->sessions;
  client_log().debug("received session list", {log::kv("count", sessions.size())});
  if (sessions.empty()) {
    console.print("No active sessions.\n");
    co_return Result<void>{};
  }
  std::string out = fmt::format("{:<38} {:<8} {:<8} DIR\n", "ID", "MODE", "CLIENTS");
  for (const auto& s : sessions)
    out += fmt::format("{:<38} {:<8} {:<8} {}\n", s.id.to_string(), mode_column(s.mode), s.attached_clients,
                       s.working_dir);
  console.print(out);
  co_return Result<void>{};
}

// The daemon takes input only from the client that holds the session. Every client is told of
// session updates, so a `session_updated` may be a push sent before the claim; the claim's own
// answer is the `claim_result` that ends its replies. The update just before it names the holder.
Task<Result<void>> claim(DaemonConnection& conn, const Console& console, const Uuid& session) {
  auto message = ClientMessage::make(cm::ClaimSession{.session_id = session});
  if (auto sent = co_await conn.send(std::move(message)); !sent) co_return sent;
  const Uuid id = session;
  auto holder = std::make_shared<std::optional<std::string>>();
  DaemonConnection::Accepts accepts = [id, holder](const ServerMessage& m) {
    if (const auto* u = m.get<sm::SessionUpdated>(); u && u->session.id == id) *holder = u->session.claimed_by;
    const auto* r = m.get<sm::ClaimResult>();
    return r && r->session_id == id;
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  const auto& result = *reply->get<sm::ClaimResult>();
  if (result.granted) co_return Result<void>{};
  if (result.error) co_return fail("error: " + *result.error);
  co_return failf("error: session {} is held by another client{}", id.to_string(),
                  *holder ? " (" + **holder + ")" : std::string());
}

// The daemon answers a prompt only when it refuses it. A connection's input requests are served
// one at a time in arrival order, so a second claim of the session (which this connection
// holds already) is answered after the prompt was handled: a refusal comes before that claim's
// `claim_result`, and the result coming first is the acceptance.
Task<Result<void>> input_verdict(DaemonConnection& conn, const Console& console, const Uuid& session) {
  auto message = ClientMessage::make(cm::ClaimSession{.session_id = session});
  if (auto sent = co_await conn.send(std::move(message)); !sent) co_return sent;
  const Uuid id = session;
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    const auto* r = m.get<sm::ClaimResult>();
    return (r && r->session_id == id) || missing_session_text(m, id).has_value();
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (auto missing = missing_session_text(*reply, id)) co_return fail(*missing);
  co_return Result<void>{};
}

// The agent whose runtime the session is: agent sessions carry the tag "chat:<agent id>".
std::optional<Uuid> agent_of(const SessionInfo& s) {
  constexpr std::string_view kChatTag = "chat:";
  for (const auto& tag : s.tags)
    if (tag.starts_with(kChatTag))
      if (auto id = Uuid::parse(std::string_view(tag).substr(kChatTag.size()))) return *id;
  return std::nullopt;
}

Task<Result<std::optional<Uuid>>> agent_of_session(DaemonConnection& conn, const Console& console, const Uuid& session) {
  auto message = ClientMessage::of(ClientMessageKind::ListSessions);
  auto accept = accept_kind(Kind::SessionList);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error listing sessions");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  for (const auto& s : reply->get<sm::SessionList>()->sessions)
    if (s.id == session) co_return agent_of(s);
  co_return std::optional<Uuid>();
}

bool is_user_line_of(std::string_view line, std::string_view text) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return false;
  const auto* type = v->find("type");
  const auto* said = v->find("text");
  return type && type->is_string() && type->as_string() == "wendro_user" && said && said->is_string() && said->as_string() == text;
}

// The failure a transcript line records, if it records one.
std::optional<std::string> failure_of(std::string_view line) {
  auto v = json::parse(line);
  const auto* failure = v && v->is_object() ? v->find("wendro_failure") : nullptr;
  if (!failure) return std::nullopt;
  const auto* detail = failure->is_object() ? failure->find("detail") : nullptr;
  return detail && detail->is_string() && !detail->as_string().empty() ? detail->as_string() : std::string("the agent's reply failed");
}

// The top-level "type" of a transcript line; empty when it has none.
std::string line_type(std::string_view line) {
  auto v = json::parse(line);
  const auto* type = v && v->is_object() ? v->find("type") : nullptr;
  return type && type->is_string() ? type->as_string() : std::string();
}

// Where the reply to one message stands. An agent busy with earlier messages answers those
// first, each with its own turn end, which the transcript records after the new message's
// line: the reply is the end of the turn that follows those.
struct ReplyWait {
  std::optional<Uuid> user_entry;  // the message's line, once recorded
  AgentProvider provider = AgentProvider::Claude;
  std::vector<AgentTranscriptEntry> after;  // lines after it, seen before the history was read
  std::set<std::string> read;               // entries of the history (the appends repeat some)
  std::size_t ahead = 0;                    // turns the agent owes before this message's
  std::size_t ends = 0;                     // turn ends since the message's line
  bool done = false;
  std::optional<std::string> failure;

  // A line after the message's: a turn end counts, the one that ends this message's turn
  // finishes the wait.
  void note(const std::string& line) {
    auto failed = failure_of(line);
    if (!failed && !is_agent_turn_end(provider, line_type(line))) return;
    if (done || ++ends <= ahead) return;
    done = true;
    failure = std::move(failed);
  }
  // The history read after the message's line: the turns opened before it and not yet ended,
  // and the ends already recorded after it.
  void take_history(const std::vector<AgentTranscriptEntry>& entries) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      read.insert(entries[i].id.to_string());
      if (entries[i].id == *user_entry) at = i;
    }
    if (!at) return;  // not in the history: counted as a message to an idle agent
    for (std::size_t i = *at; i-- > 0;) {
      const auto type = line_type(entries[i].line);
      if (failure_of(entries[i].line) || is_agent_turn_end(provider, type)) break;
      if (type == "wendro_user" || type == "wendro_retry") ++ahead;
    }
    for (std::size_t i = *at + 1; i < entries.size(); ++i) note(entries[i].line);
    for (const auto& e : after)
      if (!read.contains(e.id.to_string())) note(e.line);
    after.clear();
  }
};

// Typing into an agent's session would reach its program behind the agent's back: the text goes
// as a message to the agent, which records it in the transcript and answers it as a turn. The
// command ends with the reply, or, detached, once the message is in the transcript.
Task<Result<void>> send_to_agent(DaemonConnection& conn, const Console& console, const Uuid& session, const Uuid& agent,
                                 const std::string& prompt, bool detach) {
  auto message = ClientMessage::make(
      cm::SendAgentMessage{.agent_id = agent, .text = prompt, .linked_notes = {}, .files = {}, .view_context = std::nullopt});
  auto sent = co_await conn.send(std::move(message));
  if (!sent) co_return sent;
  auto wait = std::make_shared<ReplyWait>();
  DaemonConnection::Accepts recorded = [agent, prompt, wait](const ServerMessage& m) {
    const auto* h = m.get<sm::AgentHistory>();
    if (!h || !h->append || h->agent.id != agent) return false;
    for (const auto& e : h->entries) {
      if (wait->user_entry) {
        wait->after.push_back(e);
      } else if (is_user_line_of(e.line, prompt)) {
        wait->user_entry = e.id;
        wait->provider = h->agent.provider;
      }
    }
    return wait->user_entry.has_value();
  };
  auto reply = co_await conn.recv_response(std::move(recorded), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (detach) {
    console.print(fmt::format("Prompt sent to session {} (detached).\n", session.to_string()));
    co_return Result<void>{};
  }
  // The transcript up to the message says how many turns the agent owes before its reply. A
  // connection that may not read it waits as for an idle agent.
  auto preload = ClientMessage::make(cm::PreloadAgent{.agent_id = agent, .since = std::nullopt});
  if (auto asked = co_await conn.send(std::move(preload)); !asked) co_return asked;
  DaemonConnection::Accepts history = [agent, wait](const ServerMessage& m) {
    if (const auto* gone = m.get<sm::AgentDeleted>()) return gone->agent_id == agent;
    const auto* h = m.get<sm::AgentHistory>();
    if (!h || h->agent.id != agent) return false;
    if (!h->append) return true;
    wait->after.insert(wait->after.end(), h->entries.begin(), h->entries.end());
    return false;
  };
  auto read = co_await conn.recv_response(std::move(history), console);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (read->get<sm::AgentDeleted>()) co_return fail("error: the agent was deleted");
  if (const auto* h = read->get<sm::AgentHistory>()) {
    wait->take_history(h->entries);
  } else {
    for (const auto& e : wait->after) wait->note(e.line);
    wait->after.clear();
  }
  if (!wait->done) {
    DaemonConnection::Accepts ended = [agent, wait](const ServerMessage& m) {
      const auto* h = m.get<sm::AgentHistory>();
      if (!h || !h->append || h->agent.id != agent) return false;
      for (const auto& e : h->entries)
        if (!wait->read.contains(e.id.to_string())) wait->note(e.line);
      return wait->done;
    };
    auto end = co_await conn.recv_response(std::move(ended), console);
    if (!end) co_return std::unexpected(std::move(end.error()));
    if (const auto* e = end->get<sm::Error>()) co_return fail("error: " + e->message);
  }
  if (wait->failure) co_return fail("error: " + *wait->failure);
  auto tail = ClientMessage::make(cm::ReadAgentTail{.agent_id = agent, .last_n = 1});
  DaemonConnection::Accepts tail_accepts = [agent](const ServerMessage& m) {
    const auto* t = m.get<sm::AgentTail>();
    return t && t->agent_id == agent;
  };
  auto tail_read = co_await request(conn, console, std::move(tail), std::move(tail_accepts), "server returned error reading the agent's reply");
  if (!tail_read) co_return std::unexpected(std::move(tail_read.error()));
  const auto& turns = tail_read->get<sm::AgentTail>()->turns;
  if (!turns.empty() && turns.back().role != "user") console.print(turns.back().text + "\n");
  co_return Result<void>{};
}

Task<Result<void>> run_send(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto session = session_arg(c);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::string prompt = c.one("prompt").value_or("");
  const bool detach = c.flag("detach");
  client_log().info("sending input to session", {log::kv("session_id", session->to_string()),
                                                  log::kv("input_len", prompt.size()), log::kv("detach", detach)});
  auto agent = co_await agent_of_session(conn, console, *session);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (*agent) co_return co_await send_to_agent(conn, console, *session, **agent, prompt, detach);
  if (auto claimed = co_await claim(conn, console, *session); !claimed) co_return claimed;
  auto input = ClientMessage::make(cm::SendInput{.session_id = *session, .input = prompt});
  auto sent = co_await conn.send(std::move(input));
  if (!sent) co_return sent;
  if (detach) {
    if (auto accepted = co_await input_verdict(conn, console, *session); !accepted) co_return accepted;
    console.print(fmt::format("Prompt sent to session {} (detached).\n", session->to_string()));
    co_return Result<void>{};
  }
  co_return co_await stream_session_output(conn, console, *session);
}

Task<Result<void>> attach_and_stream(DaemonConnection& conn, const Console& console, const Uuid& session) {
  auto message = ClientMessage::make(cm::Attach{.session_id = session});
  if (auto sent = co_await conn.send(std::move(message)); !sent) co_return sent;
  const Uuid id = session;
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    return m.kind == Kind::Attached || missing_session_text(m, id).has_value();
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::optional<std::string> refused;
  if (const auto* e = reply->get<sm::Error>()) refused = "error: " + e->message;
  if (!refused) refused = missing_session_text(*reply, id);
  if (refused) {
    client_log().error("server returned error on attach", {log::kv("session_id", id.to_string()), log::kv("error", *refused)});
    co_return fail(*refused);
  }
  const auto& attached = *reply->get<sm::Attached>();
  client_log().debug("attach confirmed", {log::kv("session_id", attached.session_id.to_string())});
  console.eprint(fmt::format("Attached to session {}. Streaming output...\n", attached.session_id.to_string()));
  co_return co_await stream_session_output(conn, console, session);
}

// A shell's first output (its prompt) is published before any client attaches, so a session
// just opened is shown from its first frame: a resume from sequence 0, then the attach. The
// stream starts at once, for the replayed frames come before the answers; a refusal of either
// ends it with the daemon's error.
Task<Result<void>> stream_opened(DaemonConnection& conn, const Console& console, const Uuid& session) {
  auto resume = ClientMessage::make(cm::SubscribeOutput{.session_id = session, .from_seq = 0});
  if (auto sent = co_await conn.send(std::move(resume)); !sent) co_return sent;
  auto message = ClientMessage::make(cm::Attach{.session_id = session});
  if (auto sent = co_await conn.send(std::move(message)); !sent) co_return sent;
  auto streamed = co_await stream_session_output(conn, console, session);
  if (!streamed) client_log().error("attach error after open terminal", {log::kv("error", streamed.error().to_string())});
  co_return streamed;
}

Task<Result<void>> run_attach(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto session = session_arg(c);
  if (!session) co_return std::unexpected(std::move(session.error()));
  client_log().info("attaching to session", {log::kv("session_id", session->to_string())});
  co_return co_await attach_and_stream(conn, console, *session);
}

Task<Result<void>> run_kill(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto session = session_arg(c);
  if (!session) co_return std::unexpected(std::move(session.error()));
  client_log().info("killing session", {log::kv("session_id", session->to_string())});
  const Uuid id = *session;
  auto message = ClientMessage::make(cm::KillSession{.session_id = id});
  // Only the kill of this session ends the wait; others are pushes.
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    const auto* k = m.get<sm::SessionKilled>();
    return (k && k->session_id == id) || missing_session_text(m, id).has_value();
  };
  auto reply = co_await request(conn, console, std::move(message), std::move(accepts),
                                "server returned error killing session");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto missing = missing_session_text(*reply, id)) co_return fail(*missing);
  console.print(fmt::format("Session {} killed.\n", reply->get<sm::SessionKilled>()->session_id.to_string()));
  co_return Result<void>{};
}

Task<Result<void>> run_adopt(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  std::uint32_t pid = 0;
  if (auto pid_text = c.one("pid")) {
    auto [end, ec] = std::from_chars(pid_text->data(), pid_text->data() + pid_text->size(), pid);
    if (ec != std::errc() || end != pid_text->data() + pid_text->size()) co_return failf("invalid --pid `{}`", *pid_text);
  } else {
    auto processes = list_claude_processes();
    if (!processes) co_return std::unexpected(std::move(processes.error()));
    auto picked = pick_claude_process(console, *processes, stdin);
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    pid = *picked;
  }
  client_log().info("adopting Claude process into daemon", {log::kv("pid", pid)});
  cm::AdoptSession req{.pid = pid, .name = c.one("name"), .working_dir = c.one("dir")};
  auto message = ClientMessage::make(std::move(req));
  auto accept = accept_kind(Kind::SessionCreated);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error on adopt");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  console.print(created_lines("Session adopted: ", reply->get<sm::SessionCreated>()->session, pid));
  co_return Result<void>{};
}

Task<Result<void>> run_open(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto dir = absolute_path_arg(c.one("dir").value_or("."));
  auto shell = shell_or_default(c.one("shell"));
  client_log().info("opening terminal session", {log::kv("dir", dir), log::kv("command", shell)});
  cm::OpenTerminal req{.working_dir = dir, .command = shell, .args = std::nullopt, .name = c.one("name")};
  auto message = ClientMessage::make(std::move(req));
  auto accept = accept_kind(Kind::TerminalOpened);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error opening terminal");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& s = reply->get<sm::TerminalOpened>()->session;
  client_log().debug("terminal opened", {log::kv("session_id", s.id.to_string()), log::kv("command", shell)});
  console.eprint(fmt::format("Terminal opened: {} ({})\nAttaching... Press Ctrl+C to detach.\n", s.id.to_string(),
                             shell));
  co_return co_await stream_opened(conn, console, s.id);
}

Task<Result<void>> run_tag(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto session = session_arg(c);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto tags = c.many("tags");
  client_log().info("setting session tags", {log::kv("session_id", session->to_string())});
  auto message = ClientMessage::make(cm::TagSession{.session_id = *session, .tags = std::move(tags)});
  auto accept = accept_kind(Kind::SessionTagsUpdated);
  auto reply = co_await request(conn, console, std::move(message), std::move(accept),
                                "server returned error setting tags");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& updated = *reply->get<sm::SessionTagsUpdated>();
  if (!updated.tags.empty())
    console.print(fmt::format("Session {} tags: {}\n", updated.session_id.to_string(), fmt::join(updated.tags, ", ")));
  else
    console.print(fmt::format("Session {} tags cleared.\n", updated.session_id.to_string()));
  co_return Result<void>{};
}

Task<Result<void>> run_export(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto session = session_arg(c);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::string format = c.one("format").value_or("text");
  client_log().info("exporting session", {log::kv("session_id", session->to_string()), log::kv("format", format)});
  auto message = ClientMessage::make(cm::ExportSession{.session_id = *session});
  const Uuid id = *session;
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    const auto* e = m.get<sm::SessionExport>();
    return e && e->session_id == id;
  };
  auto reply = co_await request(conn, console, std::move(message), accepts, "server returned error exporting session");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  sm::SessionExport exported = *reply->get<sm::SessionExport>();
  // A large transcript comes in parts, each under the size one message may have.
  for (bool more = exported.more; more;) {
    auto part = co_await conn.recv_response(accepts, console);
    if (!part) co_return std::unexpected(std::move(part.error()));
    if (const auto* e = part->get<sm::Error>()) co_return fail("error: " + e->message);
    const auto& next = *part->get<sm::SessionExport>();
    exported.content += next.content;
    more = next.more;
  }
  client_log().debug("received session export",
                     {log::kv("session_id", id.to_string()), log::kv("filename", exported.filename)});
  if (format != "json") {
    console.print(exported.content);
    co_return Result<void>{};
  }
  json::Writer w;
  w.begin_object();
  w.key("content");
  w.string(exported.content);
  w.key("filename");
  w.string(exported.filename);
  w.key("session_id");
  w.string(exported.session_id.to_string());
  w.end_object();
  console.print(w.take() + "\n");
  co_return Result<void>{};
}

}  // namespace

bool is_session_command(const cli::Matches& c) {
  if (c.path.empty()) return false;
  static const std::set<std::string, std::less<>> names{"new", "ls", "send", "attach", "kill",
                                                         "adopt", "open", "tag", "export"};
  return names.contains(c.path.front());
}

Task<Result<void>> run_session_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string& word = c.path.front();
  if (word == "new") co_return co_await run_new(c, conn, console);
  if (word == "ls") co_return co_await run_ls(conn, console);
  if (word == "send") co_return co_await run_send(c, conn, console);
  if (word == "attach") co_return co_await run_attach(c, conn, console);
  if (word == "kill") co_return co_await run_kill(c, conn, console);
  if (word == "adopt") co_return co_await run_adopt(c, conn, console);
  if (word == "open") co_return co_await run_open(c, conn, console);
  if (word == "tag") co_return co_await run_tag(c, conn, console);
  co_return co_await run_export(c, conn, console);
}

}  // namespace wendro::client
