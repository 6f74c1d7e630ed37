#pragma once
// The factory tools' way to the daemon: each request on a connection of its own, its refusal
// the daemon's text alone (the tool server puts "error: " before a failed call's text).

#include "client/factory/requests.hpp"
#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

class ToolLink final : public factory::FactoryLink {
 public:
  explicit ToolLink(const ToolConnectSettings& settings) : settings_(settings) {}
  Task<Result<ServerMessage>> exchange(ClientMessage request, DaemonConnection::Accepts accepts) override;
  Error refusal(std::string message) const override { return Error(std::move(message)); }
  const ToolConnectSettings& settings() const { return settings_; }

 private:
  const ToolConnectSettings& settings_;
};

// A tool call's one connection, shared by all its requests (the file and share tools): a
// refusal is the daemon's text alone, as for `ToolLink`.
class CallLink final : public factory::FactoryLink {
 public:
  explicit CallLink(DaemonConnection& connection) : connection_(connection) {}
  Task<Result<ServerMessage>> exchange(ClientMessage request, DaemonConnection::Accepts accepts) override;
  Error refusal(std::string message) const override { return Error(std::move(message)); }

 private:
  DaemonConnection& connection_;
};

// "mcp-" and a word and a dash and a fresh UUID ("mcp-move-..."); "mcp-" and a UUID alone
// when the word is empty.
std::string tool_request_id(std::string_view word);

}  // namespace wendro::client::mcp
