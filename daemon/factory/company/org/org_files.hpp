#pragma once
// The Files tab of an organisation's company: the factory settings, then the company
// repository's files on its default branch (its roster and rules always, its other ".wendro/"
// files and the role prompts), each read with its blob id as revision and saved as a commit of
// its own on the default branch, refused when the file changed since the client read it.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<ServerMessage>> list_company_files_request(const FactoryEngine& engine,
                                                                        client_message::ListFactoryFiles request);
boost::asio::awaitable<Result<ServerMessage>> read_company_file_request(const FactoryEngine& engine,
                                                                        client_message::ReadFactoryFile request);
// "Saved {path}", "Removed {path}" or "No changes"; the company is read again afterwards.
boost::asio::awaitable<Result<std::string>> save_company_file_request(const FactoryEngine& engine,
                                                                      client_message::SaveFactoryFile request);

}  // namespace wendro::factory
