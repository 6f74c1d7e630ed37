#pragma once
// The node's attachments store as the factory uses it: files kept for a project (card images,
// the evidence of its runs) below the node's attachments folder in the store "factory-{project}",
// each in a fresh folder of its own under the name it was given, owned by the OS account that
// owns the project's factory files so that its agents can open them. The store's folders are
// the daemon's; the account may only pass through them to its own files.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {

// What the engine's steps reach the store with; bound once at start-up. Unbound (tests, a node
// that keeps no attachments): the folder beside the factory's, the calling thread, no default
// session user.
struct FactoryAttachments {
  std::filesystem::path folder;  // the node's attachments folder
  boost::asio::thread_pool* blocking = nullptr;
  // The node's default session user, read under the daemon's lock and copied out.
  std::function<std::optional<std::string>()> default_session_user;
};
void bind_factory_attachments(const FactoryEngine& engine, FactoryAttachments attachments);
FactoryAttachments factory_attachments(const FactoryEngine& engine);

// The store name of a project's files: "factory-{project id}".
std::string attachment_store_name(const Uuid& project_id);

// The OS account that owns a project's factory files: a folder project's run-as account, else
// `default_user`, else the daemon's own; a forge project's factory account. Fails with "this
// request belongs on the project's runner node" for a project another node runs.
Result<std::string> project_factory_user(const FactoryEngine& engine, const Uuid& project_id,
                                         const std::optional<std::string>& default_user);
// The same for a project already loaded on its runner node.
Result<std::string> project_factory_user(const FactoryProject& project, const std::optional<std::string>& default_user);

// Blocking: `staged` copied (never followed through a link) to `{folder}/{store}/{fresh}/{name}`,
// owned by `account` and readable by it alone. The stored path; "failed to resolve attachments
// dir" when the folders cannot be made, "failed to write attachment" over a failed copy (which
// leaves nothing behind). The staged file stays where it is.
Result<std::filesystem::path> store_attachment_file(const std::filesystem::path& folder, std::string_view store, std::string_view name,
                                                    const std::filesystem::path& staged, const platform::Account& account);

// `store_attachment_file` on the store's blocking pool for the OS account `os_user`; the stored
// path as text. A lost task fails with "attachment write task failed".
boost::asio::awaitable<Result<std::string>> write_attachment(FactoryAttachments attachments, std::string os_user, std::string store,
                                                             std::string name, std::filesystem::path staged);

// Removes a stored file and the fresh folder it was stored in (when that is empty then).
Result<void> remove_attachment_file(const std::filesystem::path& path);

}  // namespace wendro::factory
