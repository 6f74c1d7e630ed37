/*
 * Keeps each engine's binding to the attachments store and copies staged files into that store as
 * private files of a chosen OS account. The binding from factory_attachments, the account from
 * project_factory_user and the name from attachment_store_name are what write_attachment takes. It
 * looks the account up and runs store_attachment_file, on the pool when one is bound, and
 * copy_into moves the bytes. The map of bindings is the shared state here, guarded by its own
 * mutex. A failed copy takes its partial file and fresh folder away before the error goes back.
 */
#include "daemon/factory/projects/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;

// Keyed by the engine and its folder: an engine made later at a freed one's address (as tests
// do) never finds the other's binding.
struct AttachmentSlot {
  std::mutex mutex;
  // The engine pointer is compared as a key and not followed, so an entry may outlive its engine.
  std::map<std::pair<const FactoryEngine*, std::filesystem::path>, FactoryAttachments> bound;
};
AttachmentSlot& attachment_slot() {
  // Allocated once and left undestroyed, so the mutex and map still exist for code that runs while
  // static objects are torn down at exit.
  static AttachmentSlot* slot = new AttachmentSlot();
  return *slot;
}

// Reads errno when called, so it has to come before anything else that may set errno. In
// broken(errno_text()) the text is built before unlink runs.
std::string errno_text() { return std::generic_category().message(errno); }

// Copies `from` into the new file `into`; a failure removes what was written.
Result<void> copy_into(int from, const fs::path& into, const platform::Account& account) {
  // O_EXCL makes an existing name an error. That return comes before `broken` exists, so a file
  // that was already there is not unlinked.
  platform::UniqueFd out(::open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(errno_text());
  auto broken = [&](std::string why) -> Result<void> {
    ::unlink(into.c_str());
    return fail(std::move(why));
  };
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return broken(errno_text());
    if (n == 0) break;
    // A write may take fewer bytes than asked: of 65536 read, 40000 written leaves 25536, and the
    // next turn starts at buf + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return broken(errno_text());
      done += w;
    }
  }
  // Write errors the kernel held back surface here, while the copy can still be reported as
  // failed.
  if (::fsync(out.get()) != 0) return broken(errno_text());
  // Ownership changes last and through the open descriptor, so it applies to the very file just
  // written. It is skipped when the daemon already runs as that account, since giving files away
  // usually needs privileges.
  if ((account.uid != ::geteuid() || account.gid != ::getegid()) && ::fchown(out.get(), account.uid, account.gid) != 0)
    return broken(fmt::format("could not give the file to {}: {}", account.name, errno_text()));
  return {};
}

}  // namespace

void bind_factory_attachments(const FactoryEngine& engine, FactoryAttachments attachments) {
  AttachmentSlot& slot = attachment_slot();
  std::lock_guard hold(slot.mutex);
  // Binding the same engine and folder again replaces the earlier entry.
  slot.bound[{&engine, engine.factory_dir()}] = std::move(attachments);
}

FactoryAttachments factory_attachments(const FactoryEngine& engine) {
  AttachmentSlot& slot = attachment_slot();
  std::lock_guard hold(slot.mutex);
  auto found = slot.bound.find({&engine, engine.factory_dir()});
  if (found != slot.bound.end()) return found->second;
  FactoryAttachments unbound;
  // A factory folder of "/x/factory" gives "/x/attachments".
  unbound.folder = engine.factory_dir().parent_path() / "attachments";
  return unbound;
}

std::string attachment_store_name(const Uuid& project_id) { return "factory-" + project_id.to_string(); }

Result<std::string> project_factory_user(const FactoryProject& project, const std::optional<std::string>& default_user) {
  if (std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) {
    // A run-as name of nothing but spaces counts as unset and falls through to the default user.
    if (project.runner.run_as_user && !text::trim_unicode_space(*project.runner.run_as_user).empty())
      return std::string(text::trim_unicode_space(*project.runner.run_as_user));
    if (default_user && !default_user->empty()) return *default_user;
    return folder_run_account(project);
  }
  // Forge projects ignore `default_user`; a run-as name that is no factory user name gives way to
  // the fixed account.
  if (project.runner.run_as_user && is_factory_user_name(*project.runner.run_as_user)) return *project.runner.run_as_user;
  return std::string("wendro-factory");
}

Result<std::string> project_factory_user(const FactoryEngine& engine, const Uuid& project_id, const std::optional<std::string>& default_user) {
  auto project = runner_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  return project_factory_user(*project, default_user);
}

Result<fs::path> store_attachment_file(const fs::path& folder, std::string_view store, std::string_view name, const fs::path& staged,
                                       const platform::Account& account) {
  // Both names become single path components, so a slash, or "." and ".." as the file name, would
  // place the file outside its fresh folder.
  if (store.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      store.find('/') != std::string_view::npos)
    return fail("failed to write attachment: not a plain name");
  const fs::path owner = folder / std::string(store);
  // A new random folder for each call lets two files of the same name stand side by side.
  const fs::path fresh = owner / Uuid::v4().to_string();
  std::error_code ec;
  fs::create_directories(fresh, ec);
  if (ec) return failf("failed to resolve attachments dir: {}", ec.message());
  // Set explicitly because the umask cuts the mode of newly made folders. 0711 lets the account
  // open a path it knows but not list the folder.
  for (const fs::path& dir : {owner, fresh})
    if (::chmod(dir.c_str(), 0711) != 0) return failf("failed to resolve attachments dir: {}", errno_text());
  // Removes the fresh folder only if it is empty, which holds because copy_into has unlinked its
  // partial file by then.
  auto gone = [&](std::string why) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::unexpected(Error(std::move(why)).context("failed to write attachment"));
  };
  platform::UniqueFd from(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return gone(errno_text());
  const fs::path file = fresh / std::string(name);
  if (auto copied = copy_into(from.get(), file, account); !copied) return gone(copied.error().to_string());
  return file;
}

boost::asio::awaitable<Result<std::string>> write_attachment(FactoryAttachments attachments, std::string os_user, std::string store,
                                                             std::string name, fs::path staged) {
  // Captures the coroutine's parameters by reference; they live in its frame, which stays
  // suspended until the pool has finished. An exception becomes nullopt, kept apart from an
  // ordinary error.
  auto write = [&]() -> std::optional<Result<std::string>> {
    try {
      auto account = platform::lookup_account(os_user);
      if (!account) return Result<std::string>(std::unexpected(std::move(account.error()).context("failed to write attachment")));
      auto stored = store_attachment_file(attachments.folder, store, name, staged, *account);
      if (!stored) return Result<std::string>(std::unexpected(std::move(stored.error())));
      return Result<std::string>(stored->string());
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<Result<std::string>> written;
  if (attachments.blocking) written = co_await run_blocking(*attachments.blocking, write);
  else written = write();
  if (!written) co_return fail("attachment write task failed");
  co_return std::move(*written);
}

Result<void> remove_attachment_file(const fs::path& path) {
  std::error_code ec;
  // A file that is already gone is no error to fs::remove, so removing twice succeeds.
  fs::remove(path, ec);
  if (ec) return fail(ec.message());
  // The fresh folder the file was stored in goes too once it is empty.
  const fs::path parent = path.parent_path();
  // Only a parent named by a UUID is tried, and rmdir refuses a folder that still holds something,
  // so its result can be ignored.
  if (Uuid::parse(parent.filename().string())) ::rmdir(parent.c_str());
  return {};
}

}  // namespace wendro::factory
