#pragma once
// An opencode server's turn as its back end (daemon/session/agent_program/opencode/serve.cpp) runs it: the state the two
// share and the turn itself (daemon/session/agent_program/opencode/turn.cpp).

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/session/agent_program/opencode/serve.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/async/change_signal.hpp"

namespace wendro::daemon::session {

// Set once a prompt was offered or the back end closed: the turn waits for it on the loop.
struct PromptWake {
  std::atomic<bool> ready{false};
  async::ChangeSignal changed;
  void wake() {
    ready.store(true);
    changed.notify();
  }
};

struct OpencodeTurnRun {
  std::string password;
  OpencodeOptions options;
  std::optional<std::string> resume_id;
  std::shared_ptr<TurnChannel> channel;
  std::shared_ptr<PromptWake> prompt_wake;
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<TurnUsageMeter> usage;
  SessionOutput output;
};

// Publishes once every reader that must see each line has room for it; an event that names its
// session (not an error or the result) records it as the conversation; its token usage is counted.
boost::asio::awaitable<void> relay_agent_event(const OpencodeTurnRun& run, json::Value event);

// The turn: true when it ended normally or was interrupted, false when the server reported an
// error; failures are the run's own.
boost::asio::awaitable<Result<bool>> run_opencode_turns(const OpencodeClient& client, OpencodeTurnRun& run);

}  // namespace wendro::daemon::session
