#include "client/commands/sessions/output_stream.hpp"

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/commands/sessions/output_pump.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::client {
namespace sm = server_message;
namespace cm = client_message;
using chunked::WsMessage;

namespace {

// Written as a terminal receives it; the pump flushes each piece so the user sees it live.
Result<void> write_out(OutputPump& out, std::string_view bytes) { return out.write(std::string(bytes)); }

// A word on standard error comes after the output before it.
void say(OutputPump& out, const Console& console, std::string_view text) {
  (void)out.drain();
  console.eprint(text);
}

// The gathered history replaces the screen (on a terminal), then what was held meanwhile
// follows it; when that does not follow on, the live stream resumes after the history's last
// sequence.
Task<Result<void>> finish_replay(DaemonConnection& connection, const Console& console, OutputPump& out,
                                 OutputStreamState& state, const sm::SessionHistory& page) {
  auto replay = std::move(state.pending[page.session_id]);
  state.pending.erase(page.session_id);
  auto continued = OutputStreamState::continuation(replay, page.last_seq);
  state.last_printed[page.session_id] = continued ? continued->last_seq : page.last_seq;
  std::string bytes;
  if (console.out_is_tty) bytes += "\x1b" "c";
  for (const auto& line : replay.lines) bytes += line;
  if (page.terminal_modes && console.out_is_tty) bytes += *page.terminal_modes;
  if (auto written = out.write(std::move(bytes)); !written) co_return written;
  if (continued) {
    // Piece by piece, as they came: the pump takes each as it has room.
    for (auto& piece : continued->pieces)
      if (auto written = out.write(std::move(piece)); !written) co_return written;
    co_return Result<void>{};
  }
  auto subscribe = ClientMessage::make(cm::SubscribeOutput{.session_id = page.session_id, .from_seq = page.last_seq});
  co_return co_await connection.send(std::move(subscribe));
}

// A resync: the live stream subscribed again from now, then the history fetched, which the
// daemon reads after the subscription and so reaches the first chunk held. Not from the point
// the resync named: a client that read the resync late (it was stopped, or busy) would name
// output the daemon no longer holds and be sent another resync. One that comes while a fetch
// is under way starts both again, a few times at most.
Task<Result<void>> begin_replay(DaemonConnection& connection, OutputStreamState& state,
                                const sm::ResyncRequired& resync) {
  auto [it, fresh] = state.pending.try_emplace(resync.session_id);
  PendingReplay& replay = it->second;
  if (!fresh) {
    if (!replay.live || replay.restarts >= kMaxReplayRestarts) {
      // The fetch under way ends the replay; the stream resumes from its history.
      replay.live = false;
      replay.held.clear();
      replay.held_bytes = 0;
      co_return Result<void>{};
    }
    ++replay.restarts;
  }
  replay.request_id = Uuid::v4();
  replay.lines.clear();
  replay.held.clear();
  replay.held_bytes = 0;
  replay.live = true;
  replay.live_from = resync.last_seq;
  client_log().debug("resync: subscribing again and fetching the history",
                     {log::kv("session_id", resync.session_id.to_string()), log::kv("resync_seq", resync.last_seq),
                      log::kv("restarts", replay.restarts)});
  auto subscribe = ClientMessage::make(cm::SubscribeOutput{.session_id = resync.session_id, .from_seq = std::nullopt});
  if (auto sent = co_await connection.send(std::move(subscribe)); !sent) co_return sent;
  auto history = ClientMessage::make(cm::GetSessionHistory{.session_id = resync.session_id, .request_id = replay.request_id});
  co_return co_await connection.send(std::move(history));
}

// Said when the daemon ends the link (it stopped, or dropped this client), so the command does
// not end without a word.
constexpr std::string_view kDaemonClosed = "[the daemon closed the connection]\n";

std::string exit_code_text(const std::optional<std::int32_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace

std::optional<std::string> missing_session_text(const ServerMessage& message, const Uuid& session) {
  if (const auto* lost = message.get<sm::SessionLost>(); lost && lost->session_id == session) {
    if (lost->node_id)
      return fmt::format("error: session {} not found on node {}", session.to_string(), lost->node_id->to_string());
    return fmt::format("error: session {} not found", session.to_string());
  }
  if (const auto* unknown = message.get<sm::SessionUnknown>(); unknown && unknown->session_id == session)
    return fmt::format("error: session {} not found", session.to_string());
  return std::nullopt;
}

bool OutputStreamState::should_print_output(const Uuid& session, std::uint64_t seq) {
  if (pending.contains(session)) return false;
  auto it = last_printed.find(session);
  if (it != last_printed.end() && it->second >= seq) return false;
  last_printed[session] = seq;
  return true;
}

bool OutputStreamState::hold_while_replaying(const Uuid& session, std::uint64_t seq, std::string& bytes) {
  auto it = pending.find(session);
  if (it == pending.end()) return false;
  PendingReplay& replay = it->second;
  if (!replay.live) return true;
  const std::uint64_t last = replay.held.empty() ? replay.live_from : replay.held.back().seq;
  if (seq <= last) return true;  // a repeat
  if (replay.held_bytes + bytes.size() > kHeldReplayBytes) {
    replay.live = false;
    replay.held.clear();
    replay.held_bytes = 0;
    return true;
  }
  replay.held_bytes += bytes.size();
  replay.held.push_back(HeldOutput{seq, std::move(bytes)});
  return true;
}

std::optional<OutputStreamState::Continuation> OutputStreamState::continuation(PendingReplay& replay,
                                                                             std::uint64_t last_seq) {
  // The live stream restarted after `live_from`; the history must reach at least there, and
  // what was held must begin no later than right after the history.
  if (!replay.live || last_seq < replay.live_from) return std::nullopt;
  if (!replay.held.empty() && replay.held.front().seq > last_seq + 1) return std::nullopt;
  Continuation out{{}, last_seq};
  for (auto& chunk : replay.held) {
    if (chunk.seq <= out.last_seq) continue;
    out.pieces.push_back(std::move(chunk.bytes));
    out.last_seq = chunk.seq;
  }
  return out;
}

namespace {

Task<Result<void>> stream_until_end(DaemonConnection& connection, const Console& console, OutputPump& out,
                                    const Uuid& session) {
  OutputStreamState state;
  for (;;) {
    auto frame = co_await connection.next_frame();
    if (std::holds_alternative<chunked::WsEnd>(frame)) {
      client_log().debug("WebSocket stream ended");
      say(out, console, kDaemonClosed);
      co_return Result<void>{};
    }
    if (auto* e = std::get_if<Error>(&frame)) {
      client_log().error("WebSocket error during stream", {log::kv("error", e->to_string())});
      say(out, console, "websocket error: " + e->to_string() + "\n");
      co_return Result<void>{};
    }
    auto* m = std::get_if<WsMessage>(&frame);
    if (!m) continue;
    if (m->kind == WsMessage::Kind::close) {
      client_log().debug("WebSocket close frame received");
      say(out, console, kDaemonClosed);
      co_return Result<void>{};
    }
    if (m->kind == WsMessage::Kind::binary) {
      auto decoded = decode_binary_frame(m->data);
      auto* output = decoded ? std::get_if<BinaryFrame::Output>(&decoded->v) : nullptr;
      if (!output) continue;
      if (state.hold_while_replaying(output->session_id, output->seq, output->payload)) continue;
      if (!state.should_print_output(output->session_id, output->seq)) continue;
      client_log().debug("received Output message (binary)", {log::kv("data_len", output->payload.size())});
      // Terminal bytes as they came: a chunk may end inside a line or a character.
      if (auto written = out.write(std::move(output->payload)); !written) co_return written;
      continue;
    }
    if (m->kind != WsMessage::Kind::text) continue;

    auto message = read_server_message(m->data);
    if (!message) {
      client_log().warn("received non-ServerMessage text frame; printing raw",
                        {log::kv("error", message.error().to_string()), log::kv("raw", m->data)});
      if (auto written = write_out(out, m->data + "\n"); !written) co_return written;
      continue;
    }
    if (const auto* output = message->get<sm::Output>()) {
      // A text chunk that is a whole line gets its line end; one that has it keeps it.
      std::string text = output->data;
      if (!text.ends_with('\n')) text += '\n';
      if (state.hold_while_replaying(output->session_id, output->seq, text)) continue;
      if (!state.should_print_output(output->session_id, output->seq)) continue;
      client_log().debug("received Output message", {log::kv("data_len", output->data.size())});
      if (auto written = write_out(out, text); !written) co_return written;
    } else if (const auto* resync = message->get<sm::ResyncRequired>()) {
      if (auto begun = co_await begin_replay(connection, state, *resync); !begun) co_return begun;
    } else if (const auto* page = message->get<sm::SessionHistory>()) {
      auto it = state.pending.find(page->session_id);
      if (it == state.pending.end() || it->second.request_id != page->request_id) continue;
      for (const auto& line : page->lines) it->second.lines.push_back(line);
      if (page->more) continue;
      if (auto done = co_await finish_replay(connection, console, out, state, *page); !done) co_return done;
    } else if (const auto* completed = message->get<sm::SessionCompleted>()) {
      if (completed->session_id != session) continue;
      client_log().info("session completed; stopping stream",
                        {log::kv("session_id", completed->session_id.to_string()),
                         log::kv("exit_code", exit_code_text(completed->exit_code))});
      say(out, console, fmt::format("[session {} completed (exit code: {})]\n", completed->session_id.to_string(),
                                 exit_code_text(completed->exit_code)));
      co_return Result<void>{};
    } else if (const auto* killed = message->get<sm::SessionKilled>()) {
      // A terminal session's end, whether its program exited or it was killed, is this notice
      // (it carries no exit status, so it says neither). Every client hears of every kill, so
      // another session's end leaves this stream running.
      if (killed->session_id != session) continue;
      client_log().info("session killed; stopping stream", {log::kv("session_id", killed->session_id.to_string())});
      say(out, console, fmt::format("[session {} ended]\n", killed->session_id.to_string()));
      co_return Result<void>{};
    } else if (const auto* lost = message->get<sm::SessionLost>()) {
      if (lost->node_id)
        co_return failf("error: session {} not found on node {}", lost->session_id.to_string(),
                        lost->node_id->to_string());
      co_return failf("error: session {} not found", lost->session_id.to_string());
    } else if (const auto* error = message->get<sm::Error>()) {
      co_return fail("error: " + error->message);
    } else if (const auto* unsupported = message->get<sm::UnsupportedRequest>()) {
      co_return fail("error: " + unsupported->message);
    } else if (const auto* notice = message->get<sm::ClientNotice>()) {
      (void)out.drain();
      print_notice(console, notice->notice);
    } else if (message->get<sm::SessionCreated>() || message->get<sm::SessionUpdated>() ||
               message->get<sm::SessionClaimed>()) {
      // Every client is told of changes to the node's sessions; a stream has no list to update.
      continue;
    } else if (message->get<sm::Attached>() || message->get<sm::PtyResizeBoundary>()) {
      // The answer to a resume from a sequence, and a replayed size change of the terminal,
      // which this client does not size.
      continue;
    } else {
      client_log().debug("received unexpected ServerMessage during stream", {log::kv("msg", debug(*message))});
      say(out, console, "[server] " + debug(*message) + "\n");
    }
  }
}

}  // namespace

Task<Result<void>> stream_session_output(DaemonConnection& connection, const Console& console, const Uuid& session) {
  OutputPump out(console.out);
  auto streamed = co_await stream_until_end(connection, console, out, session);
  if (auto written = out.drain(); !written && streamed) streamed = written;
  // Keys typed meanwhile wait in the terminal's input queue; left there, the user's shell would
  // run them once this command ends.
  discard_typed_input(console);
  co_return streamed;
}

}  // namespace wendro::client
