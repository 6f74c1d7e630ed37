/*
 * Holds the rules for which files an agent may read as context and reads those that lie on this
 * node. New entries are normalized and checked against the held ones before they join a list; the
 * agent's own list and its folder's defaults are then merged, with own entries first. To serve a
 * path, `find_context_attachment` picks the entry it belongs to by comparing text alone, and
 * `read_local_context_file` then checks the path again against the real file system. Several
 * functions here read files and block, so they belong off the coroutine threads.
 */
#include "daemon/agent/context/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/files/ops.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// For comparison only; stored paths keep their own separators. `C:\docs\a.txt` compares as
// `C:/docs/a.txt`.
std::string slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Two absent node ids count as equal, an absent and a present one do not. Both paths are
// normalized, so it does not matter which spelling was stored.
bool same_place(const AgentAttachment& a, const std::optional<Uuid>& node, std::string_view path) {
  return a.node_id == node && normalize_attachment_path(a.path) == normalize_attachment_path(path);
}

// Reading and writing both go through this choice, so they agree on one folder. The older `.zaph`
// is used only while no `.wendro` exists; with both present, or neither, it is `.wendro`.
fs::path config_dir(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder / ".zaph", ec) && !fs::exists(folder / ".wendro", ec)) return folder / ".zaph";
  return folder / ".wendro";
}

// An entry without a node id is local, and on a node without an id of its own every entry is. This
// is the exact opposite of `is_remote_attachment`, and the two have to change together.
bool local_to(const AgentAttachment& a, const std::optional<std::string>& this_node) {
  return !a.node_id || !this_node || a.node_id->to_string() == *this_node;
}

}  // namespace

// Windows does not convert slashes in verbatim paths, so `\\?\C:\a/b` has to become `\\?\C:\a\b`.
// Without this the two spellings would pass as different attachments.
std::string normalize_attachment_path(std::string_view path) {
  std::string out(path);
  if (out.starts_with("\\\\?\\")) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

Result<std::vector<AgentAttachment>> resolve_new_attachments(const std::vector<AgentAttachment>& held,
                                                             const std::vector<AgentAttachmentInput>& inputs,
                                                             std::string_view default_label, Timestamp now) {
  std::vector<AgentAttachment> accepted;
  for (const auto& input : inputs) {
    const auto path = normalize_attachment_path(text::trim_space(input.path));
    if (path.empty()) return fail("attachment path is required");
    auto dup = [&](const AgentAttachment& a) { return same_place(a, input.node_id, path); };
    // Looks at the entries accepted so far as well, so a path given twice in one request is added
    // once. It comes before the limit check: with 64 held, repeating a held path is skipped and
    // does not fail.
    if (std::any_of(held.begin(), held.end(), dup) || std::any_of(accepted.begin(), accepted.end(), dup)) continue;
    // With 63 held and two new paths, the first is accepted and the second finds 63 + 1 = 64 and
    // fails the whole request, the first one included.
    if (held.size() + accepted.size() >= kMaxAttachments) return failf("an agent can hold at most {} attachments", kMaxAttachments);
    const bool labelled = input.node_label && !text::trim_space(*input.node_label).empty();
    accepted.push_back(AgentAttachment{.id = Uuid::v4(),
                                       .node_id = input.node_id,
                                       .node_label = labelled ? *input.node_label : std::string(default_label),
                                       .path = path,
                                       .kind = input.kind,
                                       .added_at = now});
  }
  return accepted;
}

// Works on the text alone and does not touch the disk, so it also answers for paths on other
// nodes.
bool attachment_contains(const AgentAttachment& attachment, std::string_view path) {
  const auto requested = slashes(path);
  std::size_t start = 0;
  while (start <= requested.size()) {
    const auto slash = requested.find('/', start);
    const auto end = slash == std::string::npos ? requested.size() : slash;
    // Compares whole segments: `a/../b` is refused, while a name such as `a..b` passes.
    if (requested.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const auto own = slashes(attachment.path);
  if (requested == own) return true;
  if (attachment.kind == AgentAttachmentKind::File) return false;
  // The closing slash keeps siblings out: for the folder `/srv/doc` the prefix is `/srv/doc/`,
  // which `/srv/docs/x` does not start with. A root of `/` is left as it is.
  const auto prefix = own.ends_with('/') ? own : own + "/";
  return requested.starts_with(prefix);
}

std::vector<AgentAttachment> own_attachments(const db::AgentInfoRow& agent) {
  auto list = rec::read_text<std::vector<AgentAttachment>>(agent.attachments_json);
  return list ? std::move(*list) : std::vector<AgentAttachment>{};
}

Result<std::vector<AgentAttachment>> read_workspace_context(const fs::path& folder) {
  const auto file = config_dir(folder) / "context.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<AgentAttachment>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return failf("failed to read {}", file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto context = rec::read_text<AgentWorkspaceContext>(text.str());
  // An invalid file is an error and not an empty list, so the edit handlers stop before they write
  // over defaults they could not read.
  if (!context) return std::unexpected(std::move(context.error()).context(fmt::format("invalid workspace context {}", file.string())));
  return std::move(context->attachments);
}

Result<void> write_workspace_context(const fs::path& folder, const std::vector<AgentAttachment>& attachments) {
  const auto dir = config_dir(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failf("failed to create {}: {}", dir.string(), ec.message());
  return platform::write_file_synced(dir / "context.json", rec::to_pretty(AgentWorkspaceContext{.attachments = attachments}) + "\n");
}

// Own entries go in first and win over a default for the same node and path. Each default is
// compared with everything gathered so far, so repeats inside `context.json` collapse too: own
// `/a` with defaults `/a`, `/b`, `/b` gives `/a` as own and `/b` as default.
std::vector<EffectiveAttachment> effective_attachments(const db::AgentInfoRow& agent) {
  std::vector<EffectiveAttachment> out;
  for (auto& a : own_attachments(agent)) out.push_back({std::move(a), false});
  if (agent.workspace_kind != AgentWorkspaceKind::Dedicated) return out;
  auto defaults = read_workspace_context(agent.workspace_dir);
  // Broken defaults cost the agent only the defaults; its own attachments still count.
  if (!defaults) {
    agent_log().warn("skipping unreadable workspace context", {kv("agent_id", agent.id), kv("error", defaults.error().to_string())});
    return out;
  }
  for (auto& d : *defaults) {
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const EffectiveAttachment& e) { return same_place(e.attachment, d.node_id, d.path); });
    if (!listed) out.push_back({std::move(d), true});
  }
  return out;
}

std::vector<AgentAttachment> effective_attachment_records(const db::AgentInfoRow& agent) {
  std::vector<AgentAttachment> out;
  for (auto& e : effective_attachments(agent)) out.push_back(std::move(e.attachment));
  return out;
}

Result<std::string> read_local_context_file(const AgentAttachment& attachment, std::string_view path) {
  const std::string requested(path);
  const auto outside = [&] { return failf("{} is not part of this agent's attached context", requested); };
  const fs::path own(attachment.path), want(requested);
  std::vector<fs::path> own_parts(own.begin(), own.end()), want_parts(want.begin(), want.end());
  // A trailing separator leaves an empty last component: it names the same folder.
  if (!own_parts.empty() && own_parts.back().empty()) own_parts.pop_back();
  // Compares path components and not characters, so `/srv/docs` is not taken to lie in `/srv/doc`.
  if (want_parts.size() < own_parts.size() || !std::equal(own_parts.begin(), own_parts.end(), want_parts.begin())) return outside();
  std::vector<std::string> rest;
  for (auto it = want_parts.begin() + static_cast<std::ptrdiff_t>(own_parts.size()); it != want_parts.end(); ++it) {
    if (it->empty()) continue;
    if (*it == "..") return outside();
    if (*it == ".") continue;
    rest.push_back(it->string());
  }
  std::error_code ec;
  // Resolves links in the attachment's own path, so an attachment that is itself a link still
  // works. Links in the part below it are left for the open to refuse.
  const auto canonical = fs::canonical(own, ec);
  if (ec)
    return std::unexpected(Error(fmt::format("{} is unavailable: {}", attachment.path, ec.message()))
                               .context(fmt::format("the attached {} is unavailable", attachment.path)));
  fs::path start;
  std::string file_rel;
  if (attachment.kind == AgentAttachmentKind::Dir) {
    if (rest.empty()) return failf("{} is a directory, not a file", requested);
    start = canonical;
    for (std::size_t i = 0; i < rest.size(); ++i) file_rel += (i ? "/" : "") + rest[i];
  } else {
    if (!rest.empty()) return outside();
    // A single file is opened by name from its parent folder. Both come from the resolved path: an
    // attached link to `/data/x.txt` opens `x.txt` in `/data`.
    start = canonical.parent_path();
    if (start.empty() || !canonical.has_filename()) return failf("the attached {} is not a file", attachment.path);
    file_rel = canonical.filename().string();
  }
  const auto unreadable = [&](const std::string& cause) { return failf("{} cannot be read: {}", requested, cause); };
  if (!start.is_absolute()) return unreadable(fmt::format("{} is not an absolute path", start.string()));
  auto root = platform::ScopedDir::open_root(start);
  if (!root) return unreadable(root.error().to_string());
  // `O_NONBLOCK` keeps the open from waiting on a named pipe that has no writer; the file type
  // check below then refuses it.
  auto fd = root->open(file_rel, O_RDONLY | O_NONBLOCK, 0, platform::Links::none);
  if (!fd) return unreadable(fd.error().code == ELOOP ? std::string("it is a symbolic link") : fd.error().message());
  struct stat st{};
  // Asks the open descriptor and not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return unreadable(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return unreadable(fmt::format("{} is not a regular file", requested));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxContextFileBytes)
    return failf("{} is too large ({} bytes; max {})", requested, st.st_size, kMaxContextFileBytes);
  std::string bytes;
  // One byte more than the limit, 1,048,577 in all, so a file that grows after the size check is
  // noticed. A file of exactly 1,048,576 bytes still passes.
  bytes.resize(kMaxContextFileBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated. Short
      // reads are covered by the loop, which goes on until the end of the file or a full buffer.
      if (errno == EINTR) continue;
      return unreadable(std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got > kMaxContextFileBytes) return failf("{} is too large (max {} bytes)", requested, kMaxContextFileBytes);
  // Only the first 8192 bytes are searched for a zero byte.
  if (std::string_view(bytes).substr(0, 8192).find('\0') != std::string_view::npos) return failf("{} is a binary file", requested);
  if (!text::is_valid_utf8(bytes)) return failf("{} is not valid UTF-8", requested);
  return bytes;
}

Result<AgentAttachment> find_context_attachment(const std::vector<AgentAttachment>& list, std::string_view path,
                                                const std::optional<Uuid>& node_id, const std::optional<std::string>& this_node) {
  const AgentAttachment* found = nullptr;
  const bool asks_this_node = node_id && this_node && node_id->to_string() == *this_node;
  for (const auto& a : list) {
    if (!attachment_contains(a, path)) continue;
    // When this node is named, entries without a node id match as well. Otherwise the ids must be
    // equal, and an absent id matches only entries that have none.
    if (asks_this_node ? local_to(a, this_node) : a.node_id == node_id) {
      found = &a;
      break;
    }
  }
  // The fallback to any node is skipped when this node was named, so such a request never ends up
  // with another node's attachment.
  if (!found && !asks_this_node)
    for (const auto& a : list)
      if (attachment_contains(a, path)) {
        found = &a;
        break;
      }
  if (!found) return failf("{} is not part of this agent's attached context", path);
  return *found;
}

}  // namespace wendro::daemon::agent
