#pragma once
// The attachment requests of reports: a staged upload added to a report, and an attachment read
// back in chunks; and the reply helpers every report request uses.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/requests.hpp"

namespace wendro::daemon::reports {

// The one reply `message`.
Replies one_reply(ServerMessage message);
// A failure's own text, without the causes beneath it.
std::string outermost_error_text(const Error& error);

// Moves the staged upload into the report's folder (at most kMaxAttachments a report) and saves
// the report; the staged upload is removed however the request ends.
boost::asio::awaitable<Result<Report>> add_report_attachment(const std::shared_ptr<ReportStore>& store,
                                                             client_message::AddReportAttachment request);
// [`report_attachment_chunk`] of at most kMaxChunkBytes from the offset, or
// [`report_attachment_chunk_error`].
boost::asio::awaitable<Replies> read_attachment_chunk(const std::shared_ptr<ReportStore>& store,
                                                      client_message::ReadReportAttachmentChunk request);

}  // namespace wendro::daemon::reports
