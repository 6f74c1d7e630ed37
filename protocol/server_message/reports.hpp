#pragma once
// Payloads of the notification poll and of the report replies and events.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/notification/notification_record.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/report/report.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct Notifications {
  std::vector<NotificationRecord> items;
  std::int64_t now_ms = 0;  // the answering node's clock: the cursor of the next poll
  std::uint32_t active_clients = 0;
};
REC_DECLARE(Notifications)

struct ReportPosted {
  Report report;
};
REC_DECLARE(ReportPosted)

struct ReportReplyResult {
  Uuid report_id;
  std::optional<Uuid> session_id;    // none when the reply failed
  std::optional<std::string> error;  // none on success
};
REC_DECLARE(ReportReplyResult)

struct ReportUpserted {
  Report report;
};
REC_DECLARE(ReportUpserted)

struct ReportDeleted {
  Uuid report_id;
};
REC_DECLARE(ReportDeleted)

struct ReportsRead {
  std::optional<Uuid> node_id;  // the node that stores the reports, when named
  std::vector<Uuid> report_ids;
};
REC_DECLARE(ReportsRead)

struct ReportTags {
  std::vector<std::string> tags;
};
REC_DECLARE(ReportTags)

struct ReportList {
  std::vector<Report> reports;
  std::uint32_t unread_count = 0;
};
REC_DECLARE(ReportList)

// One piece of an attachment; `data` travels as Base64.
struct ReportAttachmentChunk {
  std::string request_id;  // echoed as given, any text
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::string mime;
  rec::Base64Bytes data;
};
REC_DECLARE(ReportAttachmentChunk)

struct ReportAttachmentChunkError {
  std::string request_id;
  std::string message;
};
REC_DECLARE(ReportAttachmentChunkError)

}  // namespace wendro::server_message
