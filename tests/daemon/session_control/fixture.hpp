#pragma once
// A session manager without a store and records made by hand (no processes), for the request
// handlers that only read and change a session's record.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control::testing {

class ManagerFixture {
 public:
  std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>(
      std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("events", 64));

  // A record in the map; `adjust` sets what the case needs.
  template <class F>
  std::shared_ptr<session::Session> add(SessionMode mode, F&& adjust) {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = mode;
    adjust(state);
    auto s = std::make_shared<session::Session>(std::move(state));
    manager->insert_session(s);
    return s;
  }
  std::shared_ptr<session::Session> add(SessionMode mode) {
    return add(mode, [](session::SessionState&) {});
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each reply as its JSON text.
inline std::vector<std::string> texts(const std::vector<ServerMessage>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(to_json(r));
  return out;
}

// The session's output after the resize marker of its creation (none for hand-made records).
inline std::vector<std::string> published(const session::Session& s) {
  std::vector<std::string> out;
  std::lock_guard lock(s.output().ring->mutex);
  for (const auto& f : s.output().ring->ring.frames) out.push_back(f.data);
  return out;
}

}  // namespace wendro::daemon::session_control::testing
