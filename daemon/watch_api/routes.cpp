#include "daemon/watch_api/routes.hpp"

#include "daemon/watch_api/messages.hpp"
#include "daemon/watch_api/pending.hpp"
#include "daemon/voice/listen_speak.hpp"
#include "daemon/voice/ogg_decode.hpp"
#include "daemon/voice/settings.hpp"
#include "daemon/session_supervision/watch_text.hpp"

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"
#include "util/version.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");

constexpr std::size_t kMaxMessageChars = 8000;

WatchReply ok_reply() { return watch_record_reply(200, WatchOk{}); }

constexpr std::size_t kMaxRecordingPcmBytes = 1048576;

// Blocking: decodes the recording with ffmpeg, then hears it in one listen chunk.
WatchReply transcribe_recording(voice::VoiceService& voice, std::string_view recording) {
  if (!voice::speech_to_text_ready(voice)) return watch_not_implemented_reply("no speech-to-text is set up on this node");
  auto decoded = voice::decode_audio_with_ffmpeg(recording, kMaxRecordingPcmBytes);
  if (auto* failure = std::get_if<voice::AudioDecodeError>(&decoded)) {
    using Kind = voice::AudioDecodeError::Kind;
    switch (failure->kind) {
      case Kind::FfmpegMissing: return watch_not_implemented_reply("this node needs ffmpeg to read watch recordings");
      case Kind::Unreadable:
        kApiLog.info("watch api: recording did not decode", {log::kv("detail", failure->detail)});
        return watch_json_reply(400, "bad_audio", "the recording could not be read");
      case Kind::TooLong: return watch_json_reply(413, "too_large", "the recording is too long");
      case Kind::Failed:
        kApiLog.warn("watch api: decoding a recording failed", {log::kv("error", failure->to_string())});
        return watch_unavailable_reply();
    }
  }
  auto& pcm = std::get<std::string>(decoded);
  cm::VoiceListen chunk;
  chunk.listen_id = Uuid::v4();
  chunk.pcm.bytes.assign(pcm.begin(), pcm.end());
  chunk.end = true;
  auto heard = voice::listen_voice_chunk(voice, chunk);
  if (!heard) {
    kApiLog.warn("watch api: transcription failed", {log::kv("error", heard.error().to_string())});
    return watch_unavailable_reply();
  }
  std::string joined;
  for (const auto& text : heard->texts) joined += (joined.empty() ? "" : " ") + text;
  return watch_record_reply(200, WatchTranscript{.text = session_supervision::clean_text_truncated(joined, kMaxMessageChars).text});
}

}  // namespace

WatchReply serve_watch_health() {
  return watch_record_reply(200, WatchHealth{.ok = true, .version = std::string(kVersion)});
}

WatchReply watch_not_implemented_reply(std::string_view message) {
  return watch_json_reply(501, "not_implemented", message);
}

asio::awaitable<WatchReply> serve_watch_transcribe(const WatchServices& services, const WatchRequest& request) {
  if (request.body.empty()) co_return watch_json_reply(400, "bad_request", "no audio");
  if (!services.voice || !services.blocking) co_return watch_not_implemented_reply("no speech-to-text is set up on this node");
  auto transcribed = co_await run_blocking(*services.blocking, [voice = services.voice, &request] {
    return transcribe_recording(*voice, request.body);
  });
  co_return transcribed;
}

asio::awaitable<std::variant<db::AgentInfoRow, WatchReply>> watch_load_agent(const WatchServices& services,
                                                                           const Uuid& agent_id) {
  using Out = std::variant<db::AgentInfoRow, WatchReply>;
  if (!services.db || !services.blocking) co_return Out(watch_unavailable_reply());
  const std::string id = agent_id.to_string();
  auto row = co_await run_blocking(*services.blocking, [&] { return db::load_agent(*services.db, id); });
  if (!row) {
    kApiLog.warn("watch api: agent read failed", {log::kv("agent_id", id), log::kv("error", row.error().to_string())});
    co_return Out(watch_unavailable_reply());
  }
  if (!*row) co_return Out(watch_json_reply(404, "not_found", "no such agent"));
  co_return Out(std::move(**row));
}

WatchReply agent_request_reply(const std::vector<ServerMessage>& replies, const Uuid& agent_id,
                               std::string_view request_text) {
  for (const auto& reply : replies)
    if (const auto* error = reply.get<sm::Error>()) {
      kApiLog.info("watch api: agent request refused", {log::kv("agent_id", agent_id.to_string()),
                                                         log::kv("request", request_text),
                                                         log::kv("error", error->message)});
      return watch_json_reply(409, "rejected", "the agent did not accept the request");
    }
  for (const auto& reply : replies)
    if (reply.get<sm::AgentDeleted>()) return watch_json_reply(404, "not_found", "no such agent");
  return ok_reply();
}

asio::awaitable<WatchReply> run_watch_agent_action(const WatchServices& services, const Uuid& agent_id,
                                                   ClientMessage request) {
  const std::string text = describe_client_message(request);
  auto replies = co_await run_watch_client_request(services, std::move(request), "watch");
  co_return agent_request_reply(replies, agent_id, text);
}

asio::awaitable<WatchReply> serve_watch_interrupt(const WatchServices& services, const WatchRequest& request) {
  const Uuid agent_id = *request.route.target;
  auto agent = co_await watch_load_agent(services, agent_id);
  if (auto* refusal = std::get_if<WatchReply>(&agent)) co_return std::move(*refusal);
  auto interrupt = ClientMessage::make(cm::InterruptAgent{.agent_id = agent_id});
  co_return co_await run_watch_agent_action(services, agent_id, std::move(interrupt));
}

std::variant<ClientMessage, WatchReply> validate_watch_message(const Uuid& agent_id, const WatchMessage& message) {
  auto text = text::trim_unicode_space(message.text);
  if (text.empty() || text::count_code_points(text) > kMaxMessageChars)
    return watch_json_reply(400, "bad_request", "text must be 1 to 8000 characters");
  return ClientMessage::make(cm::SendAgentMessage{.agent_id = agent_id, .text = std::string(text)});
}

asio::awaitable<WatchReply> serve_watch_send_message(const WatchServices& services, const WatchRequest& request) {
  const Uuid agent_id = *request.route.target;
  auto decoded = decode_watch_body<WatchMessage>(request.body);
  if (auto* refusal = std::get_if<WatchReply>(&decoded)) co_return std::move(*refusal);
  auto* body = std::get_if<WatchMessage>(&decoded);
  auto send = validate_watch_message(agent_id, *body);
  if (auto* refusal = std::get_if<WatchReply>(&send)) co_return std::move(*refusal);
  auto agent = co_await watch_load_agent(services, agent_id);
  if (auto* refusal = std::get_if<WatchReply>(&agent)) co_return std::move(*refusal);
  if (body->client_id && !note_recent_pair(*services.auth, agent_id, *body->client_id, request.received_ms))
    co_return ok_reply();
  auto reply = co_await run_watch_agent_action(services, agent_id, std::move(std::get<ClientMessage>(send)));
  if ((reply.status < 200 || reply.status > 299) && body->client_id)
    forget_recent_pair(*services.auth, agent_id, *body->client_id);
  co_return reply;
}

asio::awaitable<WatchReply> serve_watch_route(const WatchServices& services, const WatchRequest& request) {
  switch (request.route.kind) {
    case WatchRouteKind::Health: co_return serve_watch_health();
    case WatchRouteKind::Overview: co_return co_await serve_watch_overview(services, request);
    case WatchRouteKind::Interrupt: co_return co_await serve_watch_interrupt(services, request);
    case WatchRouteKind::Message: co_return co_await serve_watch_send_message(services, request);
    case WatchRouteKind::Transcribe: co_return co_await serve_watch_transcribe(services, request);
    case WatchRouteKind::Screen: co_return co_await serve_watch_screen(services, request);
    case WatchRouteKind::TerminalInput: co_return co_await serve_watch_terminal_input(services, request);
    case WatchRouteKind::Pending: co_return co_await serve_watch_pending(services, request);
    case WatchRouteKind::Messages: co_return co_await serve_watch_messages(services, request);
    case WatchRouteKind::Approve: co_return co_await serve_watch_approve(services, request);
  }
  co_return watch_unavailable_reply();
}

}  // namespace wendro::daemon::watch_api
