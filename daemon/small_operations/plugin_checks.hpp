#pragma once
// The checks a plugin record passes before it is stored (its manifest, its hash, the daemon
// version it needs, its source, its run-as accounts), and the reply of a failed plugin request.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/client_message/client_message.hpp"
#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::small_operations {

// The first failing content check of a manifest (its id, names, counts, each run line), or none.
std::optional<std::string> validate_plugin_manifest(const PluginManifest& manifest);

// "sha256:" and the lower-case hex SHA-256 of the manifest's compact JSON.
std::string plugin_manifest_hash(const PluginManifest& manifest);

// Whether `current` is at least `minimum` (none: always): the first three parts split at '.',
// '-' and '+' after a leading 'v', compared as numbers; a shorter list is the smaller.
bool version_at_least(const std::optional<std::string>& minimum, std::string_view current);

// A git remote a node may clone: https, http, ssh, git and file addresses and user@host:path.
// Errors: "invalid git URL", "git URL must use https, http, ssh, git or file, or user@host:path".
std::optional<std::string> check_git_url(std::string_view url);

// An absolute path on any platform: "/...", "\\\\...", or a drive letter, ':' and a separator.
bool is_absolute_any_platform(std::string_view path);

// The first failure of the record against its manifest, this daemon's version and its source,
// or none.
std::optional<std::string> validate_plugin_record(const PluginRecord& record, std::string_view daemon_version);

// `plugin_error` with the failure, naming the plugin for the requests that name one.
ServerMessage plugin_error_reply(const ClientMessage& request, std::string message);

}  // namespace wendro::daemon::small_operations
