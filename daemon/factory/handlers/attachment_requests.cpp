#include "daemon/factory/handlers/attachment_requests.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;

namespace {

// The account the project's runs work as: a folder project's run account, else the forge
// project's factory account.
Result<std::string> attachment_account(const FactoryProject& project, const std::optional<std::string>& default_user) {
  if (std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) {
    if (project.runner.run_as_user && !text::trim_unicode_space(*project.runner.run_as_user).empty())
      return std::string(text::trim_unicode_space(*project.runner.run_as_user));
    if (default_user && !default_user->empty()) return *default_user;
    return folder_run_account(project);
  }
  if (project.runner.run_as_user && is_factory_user_name(*project.runner.run_as_user)) return *project.runner.run_as_user;
  return std::string("wendro-factory");
}

// The file name's last part; none for a name that is empty or a folder reference.
std::optional<std::string> plain_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(name);
}

}  // namespace

Result<std::string> write_attachment(const fs::path& staged, const fs::path& store, const std::string& name, const platform::Account& account) {
  std::error_code ec;
  const fs::path folder = store / Uuid::v4().to_string();
  fs::create_directories(folder, ec);
  if (ec) return failf("failed to resolve attachments dir: {}", ec.message());
  // The folders are the daemon's: the account may pass through them to its own file only.
  for (const fs::path& dir : {store, folder})
    if (::chmod(dir.c_str(), 0711) != 0) return fail("failed to resolve attachments dir");
  const fs::path file = folder / name;
  fs::copy_file(staged, file, fs::copy_options::none, ec);
  if (ec) return failf("failed to write attachment: {}", ec.message());
  if (::chown(file.c_str(), account.uid, account.gid) != 0 || ::chmod(file.c_str(), 0600) != 0) {
    fs::remove_all(folder, ec);
    return fail("failed to write attachment");
  }
  return file.string();
}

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
  auto account_name = attachment_account(*project, default_user);
  if (!account_name) return std::unexpected(std::move(account_name.error()));
  auto account = platform::lookup_account(*account_name);
  if (!account) return std::unexpected(Error(fmt::format("the OS user '{}' does not exist on this node", *account_name)).context("the image was not saved"));
  auto stored = write_attachment(*staged, store.folder / ("factory-" + request.project_id.to_string()), *name, *account);
  if (!stored) return std::unexpected(std::move(stored.error()).context("the image was not saved"));
  fs::remove(*staged, ec);  // the upload is used up
  return stored;
}

}  // namespace wendro::factory
