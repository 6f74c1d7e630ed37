#include "client/mcp/factory/file_tools.hpp"

#include "client/factory/files.hpp"
#include "client/mcp/factory/tool_link.hpp"

namespace wendro::client::mcp {

bool is_factory_file_tool(std::string_view name) {
  return name == "wendro_factory_files" || name == "wendro_factory_file_read" || name == "wendro_factory_file_write";
}

Task<Result<std::string>> run_factory_file_tool(std::string name, json::Value args, const ToolConnectSettings& settings) {
  ToolLink link(settings);
  if (name == "wendro_factory_files") {
    auto listing = co_await factory::list_factory_files(link, args);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    co_return render_tool_json(factory::files_list_json(*listing), kToolStringBudget, settings.token);
  }
  if (name == "wendro_factory_file_read") {
    auto read = co_await factory::read_factory_file(link, args);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // The whole file, up to the answer's own limit: an agent edits what it read.
    co_return render_tool_json(factory::file_read_json(*read), kToolTextBudget, settings.token);
  }
  co_return co_await factory::write_factory_file(link, args);
}

}  // namespace wendro::client::mcp
