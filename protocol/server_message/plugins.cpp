/*
 * Gives the plugin replies their wire fields. Node and plugin ids are required where a reply
 * concerns one plugin on one node, and PluginError may come without a plugin id. Optional members
 * differ in how absence is written, so a client may meet either a null or a missing key.
 */
#include "protocol/server_message/plugins.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// An empty plugin list is still written, because the field is required.
REC_SERVER_PAYLOAD(Plugins, F(plugins).req())
REC_SERVER_PAYLOAD(PluginInspected, F(node_id).req(), F(source).req(), F(commit).opt_or_none().omit_absent(),
                   F(manifest).req(), F(manifest_hash).req())
REC_SERVER_PAYLOAD(PluginSaved, F(plugin).req())
REC_SERVER_PAYLOAD(PluginRemoved, F(id).req())
REC_SERVER_PAYLOAD(PluginStatus, F(node_id).req(), F(items).req())
REC_SERVER_PAYLOAD(PluginLog, F(node_id).req(), F(plugin_id).req(), F(text).req())
REC_SERVER_PAYLOAD(PluginViewRendered, F(node_id).req(), F(plugin_id).req(), F(view_id).req(), F(reply).req())
// `exit_code` is always written, as null when absent; `toast` and `launch` only when set.
REC_SERVER_PAYLOAD(PluginCommandFinished, F(node_id).req(), F(plugin_id).req(), F(command_id).req(),
                   F(exit_code).opt_or_none(), F(output).req(), F(toast).opt_or_none().omit_absent(),
                   F(launch).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(PluginError, F(plugin_id).opt_or_none().omit_absent(), F(message).req())

}  // namespace wendro::server_message
