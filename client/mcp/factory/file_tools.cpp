/*
 * Runs a file or share tool call by matching its name to one handler, over a single connection
 * that lasts for that call. The entry point connects, wraps the connection in a link, hands it to
 * the dispatcher and closes it before returning the answer. File listings, file contents, share
 * lists and newly created shares come back as data and are turned into text here, while the
 * remaining operations return their handler's result unchanged. The two name tests and the
 * dispatcher spell out the same names, so a new tool has to be added to both.
 */
#include "client/mcp/factory/file_tools.hpp"

#include "client/factory/files.hpp"
#include "client/factory/shares.hpp"
#include "client/mcp/factory/tool_link.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {

bool is_factory_file_tool(std::string_view name) {
  return name == "wendro_factory_files" || name == "wendro_factory_file_read" || name == "wendro_factory_file_write";
}

bool is_factory_share_tool(std::string_view name) {
  return name == "wendro_factory_shares" || name == "wendro_factory_share_create" || name == "wendro_factory_share_accept" ||
         name == "wendro_factory_share_update" || name == "wendro_factory_share_revoke";
}

namespace {

// Expects an open link and leaves it open, since closing belongs to the caller. A handler's error
// is passed on as it came, and a name that matches no branch ends in the "unknown tool" failure.
Task<Result<std::string>> run_on(const std::string& name, const json::Value& args, const ToolConnectSettings& settings,
                                 factory::FactoryLink& link) {
  if (name == "wendro_factory_files") {
    auto listing = co_await factory::list_factory_files_tool(link, args);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    co_return render_tool_json(factory::files_list_json(*listing), kToolStringBudget, settings.token);
  }
  if (name == "wendro_factory_file_read") {
    auto read = co_await factory::read_factory_file_tool(link, args);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // The whole file, up to the answer's own limit: an agent edits what it read.
    co_return render_tool_json(factory::file_read_json(*read), kToolTextBudget, settings.token);
  }
  if (name == "wendro_factory_file_write") co_return co_await factory::write_factory_file_tool(link, args);
  if (name == "wendro_factory_shares") {
    auto shares = co_await factory::list_factory_shares_tool(link);
    if (!shares) co_return std::unexpected(std::move(shares.error()));
    // Each share with its fields in the record's own order.
    co_return rec::to_pretty(*shares);
  }
  if (name == "wendro_factory_share_create") {
    auto created = co_await factory::create_factory_share_tool(link, args);
    if (!created) co_return std::unexpected(std::move(created.error()));
    // The link is the answer: it is not redacted, the agent hands it to the user.
    json::Value answer = factory::share_created_json(*created);
    // Works on the value in place, so it has to run before the value is printed.
    json::normalise(answer);
    co_return json::to_pretty(answer);
  }
  if (name == "wendro_factory_share_accept") co_return co_await factory::accept_factory_share_tool(link, args);
  if (name == "wendro_factory_share_update") co_return co_await factory::update_factory_share_tool(link, args);
  if (name == "wendro_factory_share_revoke") co_return co_await factory::revoke_factory_share_tool(link, args);
  co_return failf("unknown tool: {}", name);
}

}  // namespace

// The name and arguments are taken by value so that the coroutine owns them while it is suspended,
// but `settings` is a reference and must outlive the task.
Task<Result<std::string>> run_factory_file_tool(std::string name, json::Value args, const ToolConnectSettings& settings) {
  // The call's requests share one connection, opened before any argument is read.
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  CallLink link(*connection);
  // A failure stays inside `answer` instead of returning at once, so the connection is closed
  // after a failed tool as well as a successful one.
  auto answer = co_await run_on(name, args, settings, link);
  co_await connection->close();
  co_return answer;
}

}  // namespace wendro::client::mcp
