#pragma once
// What a client needs to pick a folder or an account on this node: the home folder a leading
// "~" names, the sub-folders of a folder, the machine's addresses and its OS users.

#include <dirent.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/platform/os_user_list.hpp"

namespace wendro::daemon::node_admin {

// The node user's home, first rule that gives one: the configured default working folder;
// HOME (or USERPROFILE) of the configured session environment; for a root daemon, the home of
// the default session user when it is a folder; the daemon's own account's home; $HOME; the
// current folder; ".".
std::string resolve_home_dir(const config::DaemonConfig& config);
// The folder that stands for the home on this node, as the SSH path and the system requests
// ask for it: the same rules.
inline std::string node_home_dir(const config::DaemonConfig& config) { return resolve_home_dir(config); }
// Where browsing starts when no folder is given: the configured default working folder, else
// the folder of the users' homes (`users_root`, "/home") when it is one, else the home.
std::string default_browse_dir(const config::DaemonConfig& config, const std::filesystem::path& users_root = "/home");
// "~", "~/x" and "~\x" under resolve_home_dir (every separator after the "~" dropped);
// anything else, "~name" included, unchanged.
std::string expand_home(const config::DaemonConfig& config, const std::string& path);

// The names of the folders among the entries of `listing` (a stream over the folder that
// `folder_fd` holds open), in the order the file system gives them: an entry is judged without
// following links, so a link to a folder is left out; an entry that cannot be read is passed
// over; bytes that are not UTF-8 become U+FFFD. The stream is read to its end, not closed.
std::vector<std::string> subfolder_names(DIR* listing, int folder_fd);

// `directory_listing` of the folder's sub-folders (links left out, names sorted by bytes), or
// `error` "cannot open {}: {}".
ServerMessage handle_list_directory(const config::DaemonConfig& config, const std::string& path);

// Every detected address but those beginning with "127.".
ServerMessage handle_get_local_addresses(const std::vector<std::string>& detected);

// `os_user_list` of the node's login accounts, under `node_id` (this node's cluster id, else
// "standalone").
ServerMessage os_user_list_reply(std::string node_id, const std::vector<platform::ListedOsUser>& users);

}  // namespace wendro::daemon::node_admin
