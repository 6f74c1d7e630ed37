#pragma once
// An owner's checkout of a forge project: an ordinary working copy for one of the node's
// factory accounts, cloned from the project's mirror on this node (never straight from the
// forge, so a private repository needs no personal credential), its `origin` then pointed at
// the forge, and registered as a project of this node for the account's sessions. A checkout
// that exists is reused as it is; the factory never refreshes or removes one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/project/project.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The factory credential of a forge account (its token stays inside); it may wait for the forge
// (a fresh installation token).
using ForgeCredentialLookup = std::function<boost::asio::awaitable<Result<FactoryForgeCredential>>(Uuid account_id)>;

// The OS account a forge project's factory work runs as: its run-as account when that is a
// factory account name, else "wendro-factory".
std::string factory_os_user(const FactoryProject& project);
// The node's account of that name, letter case aside, in its own spelling; none when missing.
std::optional<std::string> node_account(std::string_view name);

struct OwnerCheckout {
  std::string os_user;
  std::filesystem::path path;
  std::string name;  // the folder's last part: the project's name
  std::optional<ProjectRepoLink> repo_link;  // GitHub and Azure DevOps only
};

// The checkout of the project for `run_as_user` (a factory account; none: the project's own),
// made when its folder is missing, under the project's in-flight mark.
boost::asio::awaitable<Result<OwnerCheckout>> owner_checkout(std::shared_ptr<FactoryEngine> engine, Uuid project_id,
                                                             std::optional<std::string> run_as_user, ForgeCredentialLookup credentials);

// Points the checkout's `origin` at `remote` as the account; on failure the half-made folder
// goes ("could not hand the checkout over").
boost::asio::awaitable<Result<void>> hand_over_checkout(std::filesystem::path folder, std::string account, std::string remote);

// The node's projects and the project handlers' own creation.
struct CheckoutProjects {
  std::function<std::vector<Project>()> projects;
  std::function<boost::asio::awaitable<Result<Project>>(client_message::CreateProject)> create;
};

// A folder's text compared across projects: trailing "/" and "\" dropped (not after a drive's
// ":"), every "\" made "/".
std::string checkout_folder_key(std::string_view folder);

// The project of this node (or of none) that works in the checkout's folder, else a new one:
// `project_cloned`, or "made {} but could not create its project: {}".
boost::asio::awaitable<Result<ServerMessage>> register_checkout_project(std::optional<Uuid> node_id, OwnerCheckout checkout,
                                                                        Uuid request_id, const CheckoutProjects& projects);

// A failed checkout on `node_id`: logged (WARN "factory checkout failed", with the node and the
// reason) and answered with `project_clone_error`.
ServerMessage project_clone_error_reply(const Uuid& request_id, const Uuid& node_id, std::string error);

// The `clone_factory_project` request: `project_cloned` or `project_clone_error`.
boost::asio::awaitable<ServerMessage> serve_owner_checkout(std::shared_ptr<FactoryEngine> engine, client_message::CloneFactoryProject request,
                                                          ForgeCredentialLookup credentials, CheckoutProjects projects);

}  // namespace wendro::factory
