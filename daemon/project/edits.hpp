#pragma once
// The update and delete requests of projects, which add_project_handlers registers (in a file
// of their own: the request coroutines of one file are seconds of an optimised compile).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/project/handlers.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::project {

// The reply to a refused request: an error with the text.
ServerMessage error_reply(std::string message);

// The updated project, or an error reply; a set of layouts that breaks a rule stores nothing.
boost::asio::awaitable<ServerMessage> update_project(const ProjectServices& services, client_message::UpdateProject request);

// The sessions of the project that ended (killed), then the deletion; the built-in projects
// are refused.
boost::asio::awaitable<std::vector<ServerMessage>> delete_project(const ProjectServices& services,
                                                                  client_message::DeleteProject request);

}  // namespace wendro::daemon::project
