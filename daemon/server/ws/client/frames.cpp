#include "daemon/server/ws/client/frames.hpp"

#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "util/json/parser.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::server {
namespace {

constexpr std::size_t kRequestTypeChars = 64;

// The request's "type" as the client wrote it, for the answer to a kind this node lacks.
std::string request_type_of(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return "unknown";
  const json::Value* type = doc->find("type");
  if (!type || !type->is_string()) return "unknown";
  // Cut by characters, not bytes, so the text stays UTF-8.
  const std::string& t = type->as_string();
  std::size_t chars = 0, i = 0;
  while (i < t.size() && chars < kRequestTypeChars) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return t.substr(0, std::min(i, t.size()));
}

// A keepalive as clients write it, read as the reader would read it without a parse: it is
// most of what an idle connection sends.
bool is_plain_keepalive(std::string_view text) {
  static const std::string plain = to_json(ClientMessage::of(ClientMessageKind::Keepalive));
  return text == plain;
}

DecodedFrame read_text(std::string_view text) {
  if (is_plain_keepalive(text)) return ClientMessage::of(ClientMessageKind::Keepalive);
  auto read = read_client_message(text);
  if (!read) return FrameError{"invalid message: " + read.error().to_string()};
  if (read->kind == ClientMessageKind::Unknown) return FrameUnknown{request_type_of(text)};
  if (read->kind == ClientMessageKind::SendPtyInput) {
    return FrameError{"invalid message: PTY input is sent as a binary input frame"};
  }
  return std::move(*read);
}

}  // namespace

DecodedFrame decode_client_frame(bool text, std::string_view data, chunked::ChunkAssembler& chunks) {
  if (text) return read_text(data);
  auto frame = decode_binary_frame(data);
  if (!frame) return FrameIgnored{};
  if (auto* input = std::get_if<BinaryFrame::Input>(&frame->v)) {
    client_message::SendPtyInput request;
    request.session_id = input->session_id;
    request.data.bytes.assign(input->data.begin(), input->data.end());
    return ClientMessage::make(std::move(request));
  }
  auto* chunk = std::get_if<BinaryFrame::Chunk>(&frame->v);
  if (!chunk) return FrameIgnored{};
  auto pushed = chunks.add_chunk(chunk->stream_id, chunk->last, chunk->piece);
  if (std::holds_alternative<chunked::ChunkPending>(pushed)) return FrameNothing{};
  if (auto* dropped = std::get_if<chunked::ChunkDropped>(&pushed)) return FrameError{"invalid message: " + dropped->reason};
  auto& whole = std::get<chunked::ChunkComplete>(pushed).bytes;
  if (text::first_invalid_utf8(whole) != std::string_view::npos) return FrameError{"invalid message: not UTF-8"};
  return read_text(whole);
}

}  // namespace wendro::daemon::server
