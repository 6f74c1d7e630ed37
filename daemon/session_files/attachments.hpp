#pragma once
// Attachments: files dropped onto a session (or stored for a factory card) kept below the data
// directory's "attachments" folder, one folder per owner. Names are cleaned to a safe set of
// characters and folder parts "." and ".." are dropped, so a dropped path can never climb out;
// every folder and file is then made below a handle of the data directory without following a
// link. A name already taken gets "-2", "-3", ... before its extension.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session_files/staging.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_files {

inline constexpr std::size_t kMaxAttachmentDepth = 32;

// Every character but ASCII letters, digits, "-", "." and "_" becomes "_"; then leading and
// trailing dots, then leading and trailing underscores go; nothing left gives "attachment".
std::string sanitize_attachment_name(std::string_view raw);

struct AttachmentPath {
  std::vector<std::string> folders;  // outermost first
  std::string name;
  bool operator==(const AttachmentPath&) const = default;
};

// A dropped file's relative name split at "/" and "\", empty, "." and ".." parts dropped, each
// part cleaned. Error: "the dropped file sits more than 32 folders deep".
Result<AttachmentPath> split_attachment_path(std::string_view filename);

// What an attachment's bytes come from.
struct AttachmentSource {
  const StagedUpload* staged = nullptr;  // the staged file, opened without following a link
  std::string_view bytes;                // otherwise these bytes
};

// Creates `owner` below "attachments" (and the path's folders) in the data directory, picks a
// free name, writes the content exclusively and flushes it (a failed write removes the file).
// The written file's absolute path. Errors: "<path> is not a folder", "no free attachment name",
// the causes of the folder creation, the open, the copy or the flush.
Result<std::filesystem::path> place_attachment(const std::filesystem::path& data_dir, std::string_view owner,
                                                const AttachmentPath& path, const AttachmentSource& source);

// The session file of a staged upload, written on the calling (blocking) thread: contexts
// "failed to resolve attachments dir" (no data directory) and "failed to write attachment". A
// failure releases the staged upload; on success it stays staged.
Result<std::string> write_session_attachment(const Result<std::filesystem::path>& data_dir, std::string_view session_folder,
                                             const AttachmentPath& path, const StagedUpload& upload);

// Bytes stored as an attachment of `owner`: below the given folders (`save_attachment`), or
// directly in the owner's folder under the cleaned raw name (`save_named_attachment`).
Result<std::string> save_attachment(const Result<std::filesystem::path>& data_dir, std::string_view owner,
                                    const AttachmentPath& path, std::string_view bytes);
Result<std::string> save_named_attachment(const Result<std::filesystem::path>& data_dir, std::string_view owner,
                                          std::string_view raw_name, std::string_view bytes);

}  // namespace wendro::daemon::session_files
