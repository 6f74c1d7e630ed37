/*
 * Gives the wire fields of the export, log and client diagnostics payloads. The relay answers
 * leave out an absent error, while an absent count in the pushed requests is still written, as
 * null.
 */
#include "protocol/server_message/node/diagnostics.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `more` is written only when true: of three parts, the first two carry it and the last reads back
// as false.
REC_SERVER_PAYLOAD(SessionExport, F(session_id).req(), F(filename).req(), F(content).req(), F(more).def().omit_false())
REC_SERVER_PAYLOAD(DaemonLog, F(node_id).req(), F(lines).req())
REC_SERVER_PAYLOAD(ClientList, F(clients).req())
REC_SERVER_PAYLOAD(AppLog, F(client_id).req(), F(lines).def(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(FrontendDiagnostics, F(client_id).req(), F(lines).def(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(AppPerf, F(client_id).req(), F(json).opt_or_none().omit_absent(),
                   F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(AppLogRequest, F(request_id).req(), F(lines).opt_or_none())
REC_SERVER_PAYLOAD(FrontendDiagnosticsRequest, F(request_id).req(), F(lines).opt_or_none())
REC_SERVER_PAYLOAD(AppPerfRequest, F(request_id).req(), F(action).req(), F(minutes).opt_or_none())

}  // namespace wendro::server_message
