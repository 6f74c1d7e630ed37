/*
 * Finds the attachment that covers the requested path, then takes one of two routes. A local
 * attachment is read straight from this node's disk. For a remote one the owner is asked first
 * every time, and the mirrored copy is opened only after that fetch has failed. The pool jobs
 * capture this coroutine's locals by reference, so each one is awaited before a local is moved
 * from or goes away.
 */
#include "daemon/agent/context/file_read.hpp"

#include <chrono>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/pool.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;


asio::awaitable<Result<ContextFileRead>> serve_context_file_read(const AgentServices& s, const db::AgentInfoRow& agent,
                                                                 const std::string& path, const std::optional<Uuid>& node_id) {
  auto found = co_await on_agent_pool(s, [&] { return find_context_attachment(effective_attachment_records(agent), path, node_id, s.this_node); });
  if (!found) co_return std::unexpected(std::move(found.error()));
  const AgentAttachment attachment = std::move(*found);
  if (!is_remote_attachment(attachment, s.this_node)) {
    auto text = co_await on_agent_pool(s, [&] { return read_local_context_file(attachment, path); });
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return ContextFileRead{.content = std::move(*text), .stale = false, .cached_at = std::nullopt};
  }
  const Uuid agent_id = Uuid::parse(agent.id).value_or(Uuid{});
  auto folder = attachment_cache_dir(s, agent_id, attachment.id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const fs::path copy = mirrored_cache_path(*folder, path);
  // The dereference relies on the remote test above, which holds only for an attachment that names
  // its owner.
  auto fetched = co_await fetch_context_file_from_owner(s, agent_id, path, *attachment.node_id);
  if (fetched) {
    const auto since = s.clock->now_system().time_since_epoch();
    const auto now = Timestamp::from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // The copy is a convenience: failing to keep it does not fail the read.
    if (fetched->size() <= kMaxContextFileBytes)
      (void)co_await on_agent_pool(s, [&] { return write_mirrored_copy(copy, *fetched); });
    // The content can be moved out because the write has finished by now. The time is set even
    // when the text was over the size limit or the copy could not be written.
    co_return ContextFileRead{.content = std::move(*fetched), .stale = false, .cached_at = now};
  }
  // Reached on every fetch error, a refusal by the owner included.
  auto cached = co_await on_agent_pool(s, [&] { return std::make_pair(read_mirrored_copy(copy), cached_copy_modified_at(copy)); });
  if (!cached.first) co_return failf("{} is unavailable: {}", path, fetched.error().to_string());
  co_return ContextFileRead{.content = std::move(*cached.first), .stale = true, .cached_at = cached.second};
}

}  // namespace wendro::daemon::agent
