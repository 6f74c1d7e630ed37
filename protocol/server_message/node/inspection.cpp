#include "protocol/server_message/node/inspection.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(ProcessList, F(processes).req())
REC_SERVER_PAYLOAD(LocalAddresses, F(addresses).req())
REC_SERVER_PAYLOAD(OsUserList, F(node_id).req(), F(users).req())
REC_SERVER_PAYLOAD(DiscoveredNodes, F(nodes).req(), F(message).opt_or_none())
// Every key is written. In the array form only the counters and `last_seq`, `more` may be
// left out, so a positional history holds all eleven elements.
REC_SERVER_PAYLOAD(SessionHistory, F(session_id).req(), F(request_id).req(), F(snapshot_cols).opt(),
                   F(snapshot_rows).opt(), F(last_seq).def(), F(lines).req(), F(more).def(),
                   F(total_rows).opt_or_none(), F(start_row).opt_or_none(), F(generation).opt_or_none(),
                   F(terminal_modes).opt())
REC_SERVER_PAYLOAD(SessionHistoryPage, F(session_id).req(), F(generation).req(), F(start_row).req(),
                   F(total_rows).req(), F(lines).req(), F(stale).req())
REC_SERVER_PAYLOAD(NodeMetricsHistory, F(node_id).req(), F(samples).req())
// `controllers` takes null, but its array element must be there.
REC_SERVER_PAYLOAD(NodeControllers, F(node_id).req(), F(controllers).opt(), F(zone).opt_or_none().omit_absent())

}  // namespace wendro::server_message
