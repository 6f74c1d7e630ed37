#pragma once
// The request bodies a companion device sends to the watch API: terminal input, answers to
// pending approvals and a text message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A key a companion may press in a terminal.
enum class WatchKey : std::uint8_t { Enter, CtrlC, CtrlD, Tab, Esc, Up, Down, Left, Right, Backspace };
REC_DECLARE(WatchKey)

struct WatchTerminalInput {
  std::string text;
  std::vector<WatchKey> keys;  // pressed after the text, in the order given
  Uuid client_id;
};
REC_DECLARE(WatchTerminalInput)

// The answer to one pending request, named by its id and the digest the device saw.
struct WatchApproveItem {
  std::string request_id;
  std::string digest;
  std::optional<std::map<std::string, std::string>> answers;
};
REC_DECLARE(WatchApproveItem)

struct WatchApprove {
  std::vector<WatchApproveItem> items;
};
REC_DECLARE(WatchApprove)

struct WatchMessage {
  std::string text;
  std::optional<Uuid> client_id;
};
REC_DECLARE(WatchMessage)

// The head of a watch request that came through the web relay: what the HTTP request line and
// headers carry otherwise. A relayed request has no host and no origin.
struct WebRelayHttpRequest {
  std::string method;
  std::string path;
  std::optional<std::string> content_type;
  std::optional<std::string> capability;
  std::optional<std::string> timestamp;
  std::optional<std::string> nonce;
  std::optional<std::string> signature;
};
REC_DECLARE(WebRelayHttpRequest)

}  // namespace wendro
