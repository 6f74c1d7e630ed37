#pragma once
// A plugin's description of itself: the views it adds to clients, the daemon events it hooks,
// the MCP server it offers to agents, its commands, its time connectors and the account kinds
// whose requests it serves. A `run` is a command line: the program, then its arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class PluginViewPlacement : std::uint8_t { Sidebar, Time, Status };
REC_DECLARE(PluginViewPlacement)

// The wire names hold a dot; the agent turn keeps its older "chat." name.
enum class PluginEvent : std::uint8_t {
  SessionStarted,
  SessionExited,
  AgentIdle,
  AgentWorking,
  AgentTurnCompleted,
  TaskRunFinished
};
REC_DECLARE(PluginEvent)

enum class PluginCommandScope : std::uint8_t { Global, Session, Project, Node };
REC_DECLARE(PluginCommandScope)

enum class PluginCommandMode : std::uint8_t { Background, Session };
REC_DECLARE(PluginCommandMode)

enum class PluginAccountKind : std::uint8_t { AzureDevops };
REC_DECLARE(PluginAccountKind)

struct PluginViewDef {
  std::string id;
  std::string title;
  std::optional<std::string> icon;
  PluginViewPlacement placement = PluginViewPlacement::Sidebar;
  std::vector<std::string> run;
  bool operator==(const PluginViewDef&) const = default;
};
REC_DECLARE(PluginViewDef)

struct PluginHookDef {
  PluginEvent event{};
  std::vector<std::string> run;
  bool operator==(const PluginHookDef&) const = default;
};
REC_DECLARE(PluginHookDef)

struct PluginMcpDef {
  std::vector<std::string> run;
  std::map<std::string, std::string> env;  // may hold secrets
  bool operator==(const PluginMcpDef&) const = default;
};
REC_DECLARE(PluginMcpDef)

struct PluginCommandDef {
  std::string id;
  std::string title;
  PluginCommandScope context{};
  std::vector<std::string> run;
  PluginCommandMode mode = PluginCommandMode::Background;
  bool operator==(const PluginCommandDef&) const = default;
};
REC_DECLARE(PluginCommandDef)

struct PluginTimeConnectorDef {
  std::string id;
  std::string name;
  std::vector<std::string> run;
  bool search = false;
  bool pull = false;
  std::optional<std::string> view;  // the id of the plugin's view that holds its settings
  bool operator==(const PluginTimeConnectorDef&) const = default;
};
REC_DECLARE(PluginTimeConnectorDef)

// Refuses keys it does not name, in JSON as in the plugin's TOML file.
struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<std::string> min_wendro;  // the lowest daemon version it needs
  std::vector<PluginViewDef> views;
  std::vector<PluginHookDef> hooks;
  std::optional<PluginMcpDef> mcp;
  std::vector<PluginCommandDef> commands;
  std::vector<PluginTimeConnectorDef> time_connectors;
  std::vector<PluginAccountKind> accounts;
  bool operator==(const PluginManifest&) const = default;
};
REC_DECLARE(PluginManifest)

}  // namespace wendro
