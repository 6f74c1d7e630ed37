#pragma once
// Payloads of the plugin replies: the recorded plugins, an inspected source, saves and
// removals, a node's plugin status and logs, rendered views, finished commands and failures.
// Node, plugin, view and command ids are plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/plugin/plugin_view.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::server_message {

struct Plugins {
  std::vector<PluginRecord> plugins;
};
REC_DECLARE(Plugins)

struct PluginInspected {
  std::string node_id;
  PluginSource source;
  std::optional<std::string> commit;  // where the source has one
  PluginManifest manifest;
  std::string manifest_hash;
};
REC_DECLARE(PluginInspected)

struct PluginSaved {
  PluginRecord plugin;
};
REC_DECLARE(PluginSaved)

struct PluginRemoved {
  std::string id;
};
REC_DECLARE(PluginRemoved)

struct PluginStatus {
  std::string node_id;
  std::vector<PluginNodeStatus> items;
};
REC_DECLARE(PluginStatus)

struct PluginLog {
  std::string node_id;
  std::string plugin_id;
  std::string text;
};
REC_DECLARE(PluginLog)

struct PluginViewRendered {
  std::string node_id;
  std::string plugin_id;
  std::string view_id;
  PluginViewReply reply;
};
REC_DECLARE(PluginViewRendered)

struct PluginCommandFinished {
  std::string node_id;
  std::string plugin_id;
  std::string command_id;
  std::optional<std::int32_t> exit_code;  // none when the command has none
  std::string output;
  std::optional<PluginToast> toast;
  std::optional<PluginSessionLaunch> launch;  // a session the command asks to have started
};
REC_DECLARE(PluginCommandFinished)

struct PluginError {
  std::optional<std::string> plugin_id;
  std::string message;
};
REC_DECLARE(PluginError)

}  // namespace wendro::server_message
