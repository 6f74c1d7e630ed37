/*
 * Copies card images from a project's attachment store so that another OS account can read them.
 * `hand_card_images` takes each image path found in the text, has `stage_card_attachment` copy the
 * file into the scratch folder, stores that copy for the account and rewrites the path in the
 * text. The staged file is temporary, and the caller of `stage_card_attachment` has to remove it.
 */
#include "daemon/factory/stages/forge/card_images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/projects/attachments.hpp"
#include "daemon/factory/log.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// Whether `inner` lies strictly below `outer` (both canonical).
bool below(const fs::path& inner, const fs::path& outer) {
  // Whole path components are compared, not characters: /a/bc is not below /a/b, and /a/b is not
  // below itself.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

}  // namespace

fs::path card_attachments_folder(const fs::path& factory_dir) { return factory_dir.parent_path() / "attachments"; }

Result<fs::path> stage_card_attachment(const fs::path& store, const std::string& path, const fs::path& scratch) {
  std::error_code ec;
  if (!fs::exists(store.parent_path(), ec)) return fail("failed to resolve attachments dir");
  const fs::path root = fs::canonical(store, ec);
  if (ec) return fail("the attachments folder is gone");
  const fs::path named(path);
  if (!named.is_absolute() || !named.has_filename()) return fail("not a file path");
  // The folders up to the file are resolved; the file itself is opened without following a link.
  const fs::path folder = fs::canonical(named.parent_path(), ec);
  if (ec) return fail("no such attachment");
  if (!below(folder, root)) return failf("{} is not an attachment of {}", path, store.filename().string());
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, which the canonical
  // parent folder does not cover. O_NONBLOCK keeps the open from hanging on a FIFO; the `fstat`
  // after it then turns away whatever is not a regular file.
  platform::UniqueFd in(::open((folder / named.filename()).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fail("no such attachment");
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a file path");
  fs::create_directories(scratch, ec);
  // The random prefix keeps copies of equally named images apart, and O_EXCL fails rather than
  // write into a file that already exists.
  const fs::path staged = scratch / (Uuid::v4().to_string() + "-" + named.filename().string() + ".attachment");
  platform::UniqueFd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return fail("could not copy the attachment");
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    // A failed read (n below zero) takes the same path as a failed write, so a partial copy is
    // removed and not returned. The inner loop goes on after short writes.
    bool wrote = n > 0;
    for (ssize_t done = 0; wrote && done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w <= 0) wrote = false;
      else done += w;
    }
    if (!wrote) {
      fs::remove(staged, ec);
      return fail("could not copy the attachment");
    }
  }
  return staged;
}

Result<std::string> hand_card_images(const fs::path& attachments, const fs::path& scratch, const Uuid& project_id,
                                     const platform::Account& account, std::string text) {
  const std::string store_name = attachment_store_name(project_id);
  const fs::path store = attachments / store_name;
  for (const std::string& path : image_attachments(text)) {
    auto staged = stage_card_attachment(store, path, scratch);
    if (!staged) {
      factory_log().warn("factory could not hand a card image to the run's user",
                         {log::kv("project_id", project_id.to_string()), log::kv("path", path), log::kv("error", staged.error().to_string())});
      continue;
    }
    const std::string name = fs::path(path).filename().string();
    std::error_code ec;
    if (name.empty()) {
      fs::remove(*staged, ec);
      return fail("a card image path has no file name");
    }
    auto stored = store_attachment_file(attachments, store_name, name, *staged, account);
    // The staged copy goes before the result is looked at, so it is cleaned up on failure as well.
    // The error code is ignored on purpose: a leftover scratch file must not fail the run.
    fs::remove(*staged, ec);
    if (!stored) return std::unexpected(std::move(stored.error()).context("could not hand a card image to the run's user"));
    // All mentions of the path in the text change, not just the first.
    replace_all(text, path, stored->string());
  }
  return text;
}

}  // namespace wendro::factory
