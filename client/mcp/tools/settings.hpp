#pragma once
// The app settings tools of `wendro mcp`: list, read, save and remove the cluster preferences
// that every connected Wendro app reads. Arguments are checked before anything is sent.

#include <map>
#include <string>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

using PreferenceValues = std::map<std::string, rec::AnyJson>;

// "key", trimmed and not empty, with "wendro-" put in front when it lacks it.
Result<std::string> settings_key_arg(const json::Value& arguments);
// "value": a string as given, any other value but null as compact JSON text.
Result<std::string> settings_value_arg(const json::Value& arguments);
// A heading and one "key = preview" line per setting, or the no-settings text.
std::string settings_list_text(const PreferenceValues& values);
// The value's text, pretty when it holds a JSON array or object. Error: "<key> is not set. ...".
Result<std::string> settings_get_text(const PreferenceValues& values, const std::string& key);

// One request, answered by the daemon's `cluster_preferences`.
Task<Result<ClusterPreferences>> request_cluster_preferences(ClientMessage request, const ToolConnectSettings& settings);

bool is_settings_tool(std::string_view name);
Task<Result<std::string>> run_settings_tool(const std::string& name, const json::Value& arguments,
                                            const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
