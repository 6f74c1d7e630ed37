#include "daemon/reports/attachment_requests.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "daemon/reports/limits.hpp"
#include "protocol/server_message/reports.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

// Removes the staged upload when the request fails before the copy took it over.
class StagedGuard {
 public:
  StagedGuard(const StagedUploads& uploads, StagedFile file) : uploads_(uploads), file_(std::move(file)) {}
  StagedGuard(const StagedGuard&) = delete;
  StagedGuard& operator=(const StagedGuard&) = delete;
  ~StagedGuard() {
    if (!taken_ && uploads_.remove) uploads_.remove(file_);
  }
  const StagedFile& file() const { return file_; }
  void taken() { taken_ = true; }

 private:
  const StagedUploads& uploads_;
  StagedFile file_;
  bool taken_ = false;
};

// Copies the staged file into `target`, flushes it, and removes the staged upload either way.
Result<void> write_attachment_file(const std::filesystem::path& target, const StagedFile& staged,
                                   const StagedUploads& uploads) {
  Result<void> out;
  {
    std::ofstream to(target, std::ios::binary | std::ios::trunc);
    std::ifstream from(staged.path, std::ios::binary);
    if (!to || !from) {
      out = fail("failed to write report attachment");
    } else {
      to << from.rdbuf();
      to.flush();
      if (!to) out = fail("failed to write report attachment");
    }
  }
  if (uploads.remove) uploads.remove(staged);
  return out;
}

}  // namespace

asio::awaitable<Result<Report>> add_report_attachment(const std::shared_ptr<ReportStore>& store,
                                                      cm::AddReportAttachment request) {
  if (!store->uploads().resolve) co_return fail("the uploaded file is no longer on this node; attach it again");
  auto resolved = store->uploads().resolve(request.upload_id);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  StagedGuard staged(store->uploads(), std::move(*resolved));
  auto held = co_await store->update_lock().acquire();
  auto report = co_await store->get_report(request.report_id);
  if (!report) co_return report;
  if (report->attachments.size() >= kMaxAttachments) co_return failf("a report holds at most {} attachments", kMaxAttachments);
  const Uuid attachment_id = Uuid::v4();
  auto name = clean_attachment_name(request.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  std::string mime = normalize_attachment_mime(request.mime);
  const std::filesystem::path folder = store->attachments_root() / report->id.to_string();
  const std::filesystem::path file = folder / attachment_id.to_string();
  staged.taken();
  const StagedFile staged_file = staged.file();
  const StagedUploads& uploads = store->uploads();
  auto write = [&]() -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      if (uploads.remove) uploads.remove(staged_file);
      return std::unexpected(Error(ec.message()).context(fmt::format("failed to create {}", folder.string())));
    }
    return write_attachment_file(file, staged_file, uploads);
  };
  auto written = co_await run_blocking(store->blocking(), std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));
  report->attachments.push_back(ReportAttachment{attachment_id, std::move(*name), std::move(mime), staged_file.size});
  report->updated_at = Timestamp::now();
  auto saved = co_await store->save_report(std::move(*report));
  if (saved) store->publish_report(*saved);
  co_return saved;
}

asio::awaitable<Replies> read_attachment_chunk(const std::shared_ptr<ReportStore>& store,
                                               cm::ReadReportAttachmentChunk request) {
  auto chunk_error = [&](const Error& e) {
    return one_reply(ServerMessage::make(sm::ReportAttachmentChunkError{request.request_id, outermost_error_text(e)}));
  };
  auto report = co_await store->get_report(request.report_id);
  if (!report) co_return chunk_error(report.error());
  const ReportAttachment* attachment = nullptr;
  for (const auto& a : report->attachments)
    if (a.id == request.attachment_id) attachment = &a;
  if (!attachment) co_return chunk_error(Error(fmt::format("attachment {} not found", request.attachment_id.to_string())));
  const std::filesystem::path path = store->attachments_root() / report->id.to_string() / attachment->id.to_string();
  struct Read {
    std::uint64_t total = 0;
    std::vector<std::uint8_t> data;
  };
  const std::uint64_t offset = request.offset;
  const std::uint32_t len = request.len;
  auto reader = [path, offset, len]() -> Result<Read> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("attachment file is missing");
    std::error_code ec;
    Read out;
    out.total = std::filesystem::file_size(path, ec);
    if (ec) return fail(ec.message());
    std::uint64_t count = offset >= out.total ? 0 : out.total - offset;
    count = std::min<std::uint64_t>({count, len, kMaxChunkBytes});
    if (count == 0) return out;
    out.data.resize(count);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data.data()), static_cast<std::streamsize>(count));
    if (in.gcount() != static_cast<std::streamsize>(count)) return fail("failed to fill whole buffer");
    return out;
  };
  auto read = co_await run_blocking(store->blocking(), std::move(reader));
  if (!read) co_return chunk_error(read.error());
  sm::ReportAttachmentChunk chunk{request.request_id, request.offset, read->total, attachment->mime,
                                  rec::Base64Bytes{std::move(read->data)}};
  co_return one_reply(ServerMessage::make(std::move(chunk)));
}

}  // namespace wendro::daemon::reports
