#pragma once
// What the notes vault requests need of the daemon: the live configuration (which vaults this
// node keeps and where), this node's cluster id and link, the blocking pool the file work runs
// on, the store of folder colours, staged uploads, MIME types, the vault synchronisation that
// hears of changed files, and the requests on a vault's bucket. Start-up fills it; tests fill it with fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/config/sections/notes.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/notes/folders_file.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::notes {

// The vault's folders file (".wendro-folders.json" at its root), read and replaced whole.
struct FolderColorStore {
  std::function<Result<FoldersFile>(const std::filesystem::path& root)> load;
  std::function<Result<void>(const std::filesystem::path& root, const FoldersFile& file)> save;
  // Whether the file changed; "unknown folder color: {}" for a colour not offered.
  std::function<Result<bool>(const std::filesystem::path& root, const std::string& folder,
                             const std::optional<std::string>& color)>
      set;
  // Drops the colours of a folder and of every folder below it; whether the file changed.
  std::function<Result<bool>(const std::filesystem::path& root, std::string_view folder)> forget;
  // One read, change and write at a time, so two colour changes never lose one another.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

struct NotesServices {
  std::shared_ptr<config::SharedConfig> config;
  boost::asio::thread_pool* blocking = nullptr;  // none: the file work runs in the request's task
  FolderColorStore colors;
  // The staged file of an upload, and its release once the upload was taken or refused.
  std::function<Result<std::filesystem::path>(const Uuid& upload_id)> find_upload;
  std::function<void(const Uuid& upload_id, const std::filesystem::path& file)> release_upload;
  const char* (*guess_mime)(std::string_view path) = nullptr;
  // The vault's last synchronisation (Unix seconds); none when it never ran.
  std::function<std::optional<std::int64_t>(std::string_view vault_id)> last_sync;
  // Hears of the absolute paths a request removed and changed (run in a background task).
  std::function<void(std::string vault_id, std::vector<std::filesystem::path> removed,
                     std::vector<std::filesystem::path> changed)>
      vault_changed;
  // The requests on the vault's bucket (`sync_notes`, `test_notes_s3`), answered with their
  // one reply; blocking. None: they are refused.
  std::function<ServerMessage(const ClientMessage& request, const config::VaultSection& vault)> bucket_request;
  // Saves config.toml after a change of the vault list (none: the change stays in memory).
  std::function<Result<void>(const config::DaemonConfig& config)> save_config;
  // Told after the vault list or a vault's settings changed: the sync looks at them again.
  std::function<void()> vaults_changed;
  // Hands the saved vault list to the linked peers (none: a node alone, nothing is sent).
  std::function<void(config::ConfigSnapshot config)> share_vault_list;
  Clock* clock = nullptr;  // none: the real clock
};

}  // namespace wendro::notes
