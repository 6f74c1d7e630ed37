#include "bad_input.hpp"

#include <random>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/binary_frame.hpp"

namespace wendro::testing {

std::vector<BadFrame> bad_input_corpus(std::size_t count) {
  std::vector<BadFrame> out;
  std::mt19937 rng(22);
  const auto kinds = client_message_set().kinds();
  std::vector<std::string> requests;
  for (const auto& k : kinds) {
    std::string tag(k.tag);
    requests.push_back(R"({"type":")" + tag + R"("})");
    requests.push_back(R"({"type":")" + tag + R"(","session_id":"not-a-uuid","agent_id":12,"node_id":[],"path":{}})");
  }
  // Truncations and byte mutations of every kind's request.
  for (const auto& r : requests) {
    out.push_back({true, r.substr(0, r.size() / 2)});
    std::string m = r;
    m[rng() % m.size()] = static_cast<char>("{}[]\",:0a\\"[rng() % 10]);
    out.push_back({true, m});
  }
  // Deep nesting, huge and odd numbers, escapes that are no characters.
  out.push_back({true, std::string(100000, '[') + std::string(100000, ']')});
  out.push_back({true, R"({"type":"keepalive","x":)" + std::string(50000, '{')});
  for (const char* n : {"1e999999", "-1e999999", "123456789012345678901234567890", "0.0000000000000000000001e-400", "-0", "01", "1.", "NaN"}) {
    out.push_back({true, std::string(R"({"type":"resize_pty","session_id":"11111111-2222-4333-8444-555555555555","cols":)") + n +
                             R"(,"rows":)" + n + "}"});
  }
  out.push_back({true, R"({"type":"rename_session","session_id":"11111111-2222-4333-8444-555555555555","name":"\udc00\ud800"})"});
  // Invalid UTF-8 inside a chunked message (a text frame must be UTF-8 by the WebSocket rules).
  for (std::uint32_t id = 0; id < 8; ++id) {
    out.push_back({false, encode_chunk_frame(1000 + id, true, std::string("{\"type\":\"\xff\xfe\xc0\x80\"}"))});
  }
  // Binary frames of every type byte with lengths around their layouts.
  for (int type = 0; type < 8; ++type) {
    for (std::size_t len : {0, 1, 5, 6, 16, 17, 24, 25, 26}) {
      std::string f(len, '\0');
      if (len > 0) f[0] = static_cast<char>(type);
      out.push_back({false, f});
    }
  }
  // Chunk pieces that never finish, past the stream limit, and a final piece of a stream
  // that never started.
  for (std::uint32_t id = 0; id < 20; ++id) out.push_back({false, encode_chunk_frame(2000 + id, false, "{\"type\":")});
  out.push_back({false, encode_chunk_frame(2000, true, "\"keepalive\"}")});
  out.push_back({false, encode_chunk_frame(4242, true, "")});
  // Random bytes as text (kept valid UTF-8) and as binary.
  while (out.size() + 1 < count) {
    std::string t(1 + rng() % 200, ' ');
    for (auto& ch : t) ch = static_cast<char>(0x20 + rng() % 0x5f);
    out.push_back({true, t});
    std::string b(1 + rng() % 64, '\0');
    for (auto& ch : b) ch = static_cast<char>(rng());
    out.push_back({false, b});
  }
  // One message of 64 MiB: a JSON text of exactly the largest size a client may send.
  std::string big = R"({"type":"keepalive","pad":")";
  big.append((64u << 20) - big.size() - 2, 'p');
  big += "\"}";
  out.push_back({true, std::move(big)});
  return out;
}

}  // namespace wendro::testing
