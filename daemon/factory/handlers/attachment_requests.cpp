/*
 * Turns a staged upload into a stored card image and returns the stored path as text. The request
 * is checked first, for a configured store, a file still on disk, an accepted image and a usable
 * name; then the project gives the OS account the file is stored for. Storing comes next, and the
 * staged file is removed here only once that succeeded, so the earlier failures return before the
 * upload is used up.
 */
#include "daemon/factory/handlers/attachment_requests.hpp"

#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/projects/attachments.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;

namespace {

// The file name's last part; none for a name that is empty or a folder reference.
std::optional<std::string> plain_name(std::string_view name) {
  // Both separators count on every platform: `pics\cat.png` and `pics/cat.png` both give
  // `cat.png`, while `pics/` leaves an empty name and is refused.
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Read as unsigned so that the bytes of UTF-8 letters, 0x80 and above, are not negative and
  // taken for control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(name);
}

}  // namespace

Result<std::string> save_factory_attachment(const FactoryEngine& engine, const AttachmentStore& store,
                                            const client_message::SaveFactoryAttachment& request,
                                            const std::optional<std::string>& default_user) {
  if (!store.staged_upload || store.folder.empty()) return fail("this node keeps no card images");
  auto staged = store.staged_upload(request.upload_id);
  if (!staged) return std::unexpected(std::move(staged.error()));
  std::error_code ec;
  const auto size = fs::file_size(*staged, ec);
  if (ec) return fail("the uploaded file is no longer on this node; attach it again");
  if (auto image = check_card_image(request.filename, size); !image) return std::unexpected(std::move(image.error()));
  auto name = plain_name(request.filename);
  if (!name) return fail("only PNG, JPEG, GIF and WebP images can be added to a card");
  auto project = runner_project(engine, request.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto account_name = project_factory_user(*project, default_user);
  if (!account_name) return std::unexpected(std::move(account_name.error()));
  auto account = platform::lookup_account(*account_name);
  if (!account) return std::unexpected(Error(fmt::format("the OS user '{}' does not exist on this node", *account_name)).context("the image was not saved"));
  auto stored = store_attachment_file(store.folder, attachment_store_name(request.project_id), *name, *staged, *account);
  if (!stored) return std::unexpected(std::move(stored.error()).context("the image was not saved"));
  fs::remove(*staged, ec);  // the upload is used up
  return stored->string();
}

}  // namespace wendro::factory
