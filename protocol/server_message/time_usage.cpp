/*
 * Declares how the time tracking and usage replies are read and written, with one payload entry
 * for each struct in the header.
 */
#include "protocol/server_message/time_usage.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Lists and counters are required, so an empty missing_nodes or a zero skipped must still be
// written. TimeTasks and UsageStats must carry a request_id, while the two error payloads may lack
// it and then read as none.
REC_SERVER_PAYLOAD(TimeData, F(from).req(), F(to).req(), F(projects).req(), F(entries).req(), F(syncs).req())
REC_SERVER_PAYLOAD(TimeProjectSaved, F(project).req())
REC_SERVER_PAYLOAD(TimeEntrySaved, F(entry).req())
REC_SERVER_PAYLOAD(TimeSyncSaved, F(record).req())
REC_SERVER_PAYLOAD(TimeConnectors, F(configs).req(), F(available).req())
REC_SERVER_PAYLOAD(TimeConnectorSaved, F(config).req())
REC_SERVER_PAYLOAD(TimeSyncRun, F(target).req(), F(summary).req())
REC_SERVER_PAYLOAD(TimeTasks, F(target).req(), F(request_id).req(), F(tasks).req())
REC_SERVER_PAYLOAD(TimeSyncLog, F(target).req(), F(rows).req())
REC_SERVER_PAYLOAD(TogglImported, F(entries).req(), F(projects).req(), F(skipped).req())
REC_SERVER_PAYLOAD(TimeError, F(message).req(), F(request_id).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(UsageStats, F(rows).req(), F(activity).req(), F(limits).req(), F(missing_nodes).req(),
                   F(request_id).req())
REC_SERVER_PAYLOAD(UsageRows, F(rows).req(), F(limits).req())
REC_SERVER_PAYLOAD(UsageError, F(message).req(), F(request_id).opt_or_none().omit_absent())

}  // namespace wendro::server_message
