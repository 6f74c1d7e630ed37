/*
 * Turns a dropped file's name into folders and a file name, and writes its content to a new file
 * below the data directory. The save and write functions go through `stored`, which adds the error
 * contexts, and on to `place_attachment`, which makes the folders one by one, picks a free name
 * and fills the file from a staged upload or from bytes in memory. `place_attachment` uses the
 * folder and file names as given, so cleaning them beforehand is up to the caller.
 */
#include "daemon/session_files/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_files {
namespace {

using platform::Links;

// Limits how often the search for a name starts over after another writer took the chosen one.
constexpr int kNameRounds = 16;
constexpr int kNumberedNames = 9999;

bool allowed(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string_view trim(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The n-th name tried: the name itself, then "<stem>-<n>.<ext>" from 2, then a fresh UUID in front.
std::string candidate(const std::string& name, int n) {
  if (n == 1) return name;
  if (n > kNumberedNames) return Uuid::v4().to_string() + "-" + name;
  // The last dot decides: the second try for `report.pdf` is `report-2.pdf`, for `a.tar.gz` it is
  // `a.tar-2.gz`, and `notes` without a dot becomes `notes-2`.
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return name + "-" + std::to_string(n);
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

Result<void> copy_into(int out, const AttachmentSource& source, const platform::ScopedDir& data) {
  auto write_all = [out](std::string_view data) -> Result<void> {
    while (!data.empty()) {
      ssize_t n = ::write(out, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(platform::FsError{errno}.message());
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  if (!source.staged) return write_all(source.bytes);
  // The staged file is found by its upload id below the same directory handle. The type check is
  // made on the opened file, so it holds for the very file that is read.
  auto in = data.open("uploads/" + source.staged->upload_id.to_string(), O_RDONLY, 0, Links::none);
  if (!in) return std::unexpected(in.error().to_error());
  struct stat st {};
  if (::fstat(in->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return failf("staged upload {} is not a regular file", source.staged->upload_id.to_string());
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(in->get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::FsError{errno}.message());
    if (n == 0) return {};
    if (auto w = write_all(std::string_view(buf).substr(0, static_cast<std::size_t>(n))); !w) return w;
  }
}

Result<std::string> stored(const Result<std::filesystem::path>& data_dir, std::string_view owner,
                           const AttachmentPath& path, const AttachmentSource& source) {
  if (!data_dir) return std::unexpected(Error(data_dir.error()).context("failed to resolve attachments dir"));
  auto written = place_attachment(*data_dir, owner, path, source);
  if (!written) return std::unexpected(std::move(written.error()).context("failed to write attachment"));
  // The file is already written here, so a failure to resolve its canonical path is no error: the
  // path as built is returned instead.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*written, ec);
  return (ec ? *written : canonical).string();
}

}  // namespace

std::string sanitize_attachment_name(std::string_view raw) {
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t start = pos;
    auto cp = text::next_code_point(raw, pos);
    // Bytes that do not decode may leave `pos` where it was; stepping over one byte keeps the loop
    // from running forever.
    if (pos == start) pos = start + 1;
    out += cp && allowed(*cp) ? static_cast<char>(*cp) : '_';
  }
  std::string_view kept = trim(trim(out, '.'), '_');
  return kept.empty() ? std::string("attachment") : std::string(kept);
}

Result<AttachmentPath> split_attachment_path(std::string_view filename) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one past the end, so that the last part is closed like the others. `docs/./a b.txt` gives
  // the folder `docs` and the name `a_b.txt`.
  for (std::size_t i = 0; i <= filename.size(); ++i) {
    if (i < filename.size() && filename[i] != '/' && filename[i] != '\\') continue;
    std::string_view part = filename.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == "." || part == "..") continue;
    parts.push_back(sanitize_attachment_name(part));
  }
  if (parts.size() > kMaxAttachmentDepth) return failf("the dropped file sits more than {} folders deep", kMaxAttachmentDepth);
  AttachmentPath out;
  // Reached for names such as an empty one, `/` or `..`, which leave no part.
  if (parts.empty()) {
    out.name = "attachment";
    return out;
  }
  out.name = std::move(parts.back());
  parts.pop_back();
  out.folders = std::move(parts);
  return out;
}

Result<std::filesystem::path> place_attachment(const std::filesystem::path& data_dir, std::string_view owner,
                                                const AttachmentPath& path, const AttachmentSource& source) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  auto data = platform::ScopedDir::open_root(data_dir);
  if (!data) return std::unexpected(std::move(data.error()));
  // Each folder is made (or found) without following a link; anything else there is refused.
  std::string folder;
  std::vector<std::string> chain{"attachments", std::string(owner)};
  chain.insert(chain.end(), path.folders.begin(), path.folders.end());
  for (const auto& part : chain) {
    folder = folder.empty() ? part : folder + "/" + part;
    // A folder that already exists is fine, but the same error code is given for a file or link of
    // that name, so the stat below settles what is there.
    if (auto made = data->mkdir(folder, 0700, Links::none); !made && made.error().code != EEXIST)
      return std::unexpected(made.error().to_error());
    auto st = data->stat(folder, Links::none);
    if (!st || !S_ISDIR(st->st_mode)) return failf("{} is not a folder", (data_dir / folder).string());
  }
  for (int round = 0; round < kNameRounds; ++round) {
    for (int n = 1; n <= kNumberedNames + 1; ++n) {
      const std::string name = candidate(path.name, n);
      const std::string rel = folder + "/" + name;
      // The stat only skips names known to be taken; the exclusive open decides. Number 10000 is
      // the UUID name, which is opened without a look first.
      if (n <= kNumberedNames && data->stat(rel, Links::none)) continue;
      auto out = data->open(rel, O_WRONLY | O_CREAT | O_EXCL, 0600, Links::none);
      if (!out) {
        if (out.error().code == EEXIST) break;  // taken meanwhile: choose again
        return std::unexpected(out.error().to_error());
      }
      auto copied = copy_into(out->get(), source, *data);
      if (copied && ::fsync(out->get()) != 0) copied = fail(platform::FsError{errno}.message());
      if (!copied) {
        // The file is closed before it is removed, and a failed removal is not reported, so that
        // the caller gets the cause of the failed copy or flush.
        out->reset();
        (void)data->remove(rel, Links::none);
        return std::unexpected(std::move(copied.error()));
      }
      return data_dir / rel;
    }
  }
  return fail("no free attachment name");
}

Result<std::string> write_session_attachment(const Result<std::filesystem::path>& data_dir, std::string_view session_folder,
                                             const AttachmentPath& path, const StagedUpload& upload) {
  auto written = stored(data_dir, session_folder, path, {.staged = &upload});
  if (!written) remove_staged_upload(upload);
  return written;
}

Result<std::string> save_attachment(const Result<std::filesystem::path>& data_dir, std::string_view owner,
                                    const AttachmentPath& path, std::string_view bytes) {
  return stored(data_dir, owner, path, {.bytes = bytes});
}

Result<std::string> save_named_attachment(const Result<std::filesystem::path>& data_dir, std::string_view owner,
                                          std::string_view raw_name, std::string_view bytes) {
  // A separator in the raw name makes no folder here: `a/b.txt` is stored as `a_b.txt`.
  return save_attachment(data_dir, owner, {.name = sanitize_attachment_name(raw_name)}, bytes);
}

}  // namespace wendro::daemon::session_files
