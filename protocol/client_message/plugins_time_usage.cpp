#include "protocol/client_message/plugins_time_usage.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Plugins
REC_CLIENT_PAYLOAD(InspectPlugin, F(source).req(), F(git_ref).opt_or_none().omit_absent(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SavePlugin, F(plugin).req())
REC_CLIENT_PAYLOAD(RemovePlugin, F(id).req())
REC_CLIENT_PAYLOAD(GetPluginStatus, F(node_id).opt_or_none())
// Time tracking
REC_CLIENT_PAYLOAD(ListTimeData, F(from).req(), F(to).req())
REC_CLIENT_PAYLOAD(SaveTimeProject, F(project).req())
REC_CLIENT_PAYLOAD(RemoveTimeProject, F(id).req())
REC_CLIENT_PAYLOAD(SaveTimeEntry, F(entry).req())
REC_CLIENT_PAYLOAD(RemoveTimeEntry, F(id).req())
REC_CLIENT_PAYLOAD(StartTimer, F(description).def(), F(project_id).opt_or_none().omit_absent(),
                   F(tags).def().omit_empty(), F(owner).opt_or_none().omit_absent(), F(links).def().omit_empty())
REC_CLIENT_PAYLOAD(StopTimer, F(id).req())
REC_CLIENT_PAYLOAD(SaveTimeConnector, F(config).req())
REC_CLIENT_PAYLOAD(SyncTimeConnector, F(target).req())
REC_CLIENT_PAYLOAD(SearchTimeTasks, F(target).req(), F(query).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(ListTimeSyncLog, F(target).req(), F(limit).req())
REC_CLIENT_PAYLOAD(ImportToggl, F(api_token).req().secret(), F(from).req(), F(to).req(),
                   F(owner).opt_or_none().omit_absent(), F(work_item_account).opt_or_none().omit_absent(),
                   F(work_item_org).opt_or_none().omit_absent(), F(connector).opt_or_none().omit_absent())
// Usage
REC_CLIENT_PAYLOAD(GetUsageStats, F(from).req(), F(to).req(), F(granularity).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(CollectUsage, F(from).req(), F(to).req(), F(granularity).req())
// Plugin logs, views and commands
REC_CLIENT_PAYLOAD(GetPluginLog, F(plugin_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(RenderPluginView, F(plugin_id).req(), F(view_id).req(), F(node_id).opt_or_none(),
                   F(params).def().omit_empty())
REC_CLIENT_PAYLOAD(PluginViewAction, F(plugin_id).req(), F(view_id).req(), F(node_id).opt_or_none(), F(action).req(),
                   F(values).def().omit_empty())
REC_CLIENT_PAYLOAD(RunPluginCommand, F(plugin_id).req(), F(command_id).req(), F(node_id).opt_or_none(),
                   F(target).def())

}  // namespace wendro::client_message
