/*
 * Gives the notification and report payloads their wire fields. A report reply result leaves out
 * whichever of session id and error is none, whereas ReportsRead writes a missing node id as null.
 */
#include "protocol/server_message/reports.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `now_ms` is required because the client's next poll starts from it; a default of 0 would move
// that cursor back.
REC_SERVER_PAYLOAD(Notifications, F(items).req(), F(now_ms).req(), F(active_clients).req())
REC_SERVER_PAYLOAD(ReportPosted, F(report).req())
REC_SERVER_PAYLOAD(ReportReplyResult, F(report_id).req(), F(session_id).opt_or_none().omit_absent(),
                   F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(ReportUpserted, F(report).req())
REC_SERVER_PAYLOAD(ReportDeleted, F(report_id).req())
REC_SERVER_PAYLOAD(ReportsRead, F(node_id).opt_or_none(), F(report_ids).req())
REC_SERVER_PAYLOAD(ReportTags, F(tags).req())
REC_SERVER_PAYLOAD(ReportList, F(reports).req(), F(unread_count).req())
REC_SERVER_PAYLOAD(ReportAttachmentChunk, F(request_id).req(), F(offset).req(), F(total).req(), F(mime).req(),
                   F(data).req())
REC_SERVER_PAYLOAD(ReportAttachmentChunkError, F(request_id).req(), F(message).req())

}  // namespace wendro::server_message
