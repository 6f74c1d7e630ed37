/*
 * Lists the past Claude Code sessions and Codex threads an agent could continue, and finds the
 * folder in which a given Claude session ran. For Claude it collects session files from open
 * project folders, sorts them by change time and only then reads a bounded part of each for a
 * title and a working folder. For Codex it filters thread records that the caller has already
 * fetched. Both listings use the map of held conversations to leave out those of the asking agent
 * and to name another holder, and both share the same title choice and shortening.
 */
#include "daemon/agent/conversation/resumable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "daemon/agent/conversation/claude_project_files.hpp"
#include "daemon/agent/conversation/claude_transcript.hpp"
#include "daemon/agent/conversation/tui_import.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/json/parser.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace {

using platform::UniqueFd;
// Session files can grow large, so a summary reads at most this head, the tail and, in one case, a
// middle part: 128 KiB, 64 KiB and 4 MiB.
constexpr std::size_t kHeadBytes = 128 * 1024;
constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kMiddleBytes = 4 * 1024 * 1024;
// Counted in code points, not bytes.
constexpr std::size_t kPreviewChars = 120;
// Bounds the files opened for one listing even when so many are skipped that the output limit is
// not reached.
constexpr std::size_t kMaxSummariesRead = 1000;
constexpr std::string_view kTitleTool = "wendro_set_agent_title";

const Log& listing_log() {
  static const Log l("wendro_daemon::server::agent_tui_import");
  return l;
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Blankness is judged on the trimmed text, but the value is returned with its white space.
std::optional<std::string> nonblank_string(const json::Value* v) {
  if (!v || !v->is_string() || text::trim_unicode_space(v->as_string()).empty()) return std::nullopt;
  return v->as_string();
}

// Up to `want` bytes from `offset`; short only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t want, std::string_view file) {
  std::string out(want, '\0');
  // pread may deliver less than asked, so the loop goes on from the bytes it has. The explicit
  // offset leaves the descriptor's file position alone, so calls for head, tail and middle do not
  // affect each other.
  std::size_t got = 0;
  while (got < want) {
    const auto n = ::pread(fd, out.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the same range is tried again.
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "cannot read {}", file);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that filled the buffer beyond what was read.
  out.resize(got);
  return out;
}

// The value of the first "cwd" member: a JSON string, quotes and escapes included.
std::optional<std::string> first_cwd(std::string_view head) {
  constexpr std::string_view key = "\"cwd\":\"";
  for (auto at = head.find(key); at != std::string_view::npos; at = head.find(key, at + 1)) {
    // start is the value's opening quote, the last character of the key. For "cwd":"/a" found at
    // 0, the key has 7 characters, start is 6, the scan stops at the closing quote at 9, and the 4
    // characters from 6 are parsed as a JSON string.
    const auto start = at + key.size() - 1;
    std::size_t i = start + 1;
    while (i < head.size() && head[i] != '"') i += head[i] == '\\' ? 2 : 1;
    // The head can end inside the value; no folder is reported then, rather than a cut path.
    if (i >= head.size()) return std::nullopt;
    auto decoded = json::parse(head.substr(start, i - start + 1));
    if (decoded && decoded->is_string()) return decoded->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

// Over the lines of `bytes`, the last value found for each title kind wins.
void merge_titles(SessionTitles& into, SessionTitles from) {
  // The second argument must come from later bytes of the file, since its values replace earlier
  // ones. A kind it lacks keeps the value already found.
  for (auto [dst, src] : {std::pair{&into.custom_title, &from.custom_title}, {&into.tool_title, &from.tool_title},
                          {&into.ai_title, &from.ai_title}, {&into.summary, &from.summary}})
    if (*src) *dst = std::move(*src);
}

// A holder whose id does not parse as a Uuid gives none, so the conversation is then listed
// without an agent.
std::optional<Uuid> holder_uuid(const db::AgentConversationRef* holder) {
  if (!holder) return std::nullopt;
  auto id = Uuid::parse(holder->agent_id);
  return id ? std::optional<Uuid>(*id) : std::nullopt;
}

// Holds only what the directory entry tells, so candidates can be sorted before a session file is
// opened.
struct Candidate {
  std::string id;
  Timestamp modified;
  std::size_t folder = 0;  // 0: the main folder
};

}  // namespace

std::string conversation_preview(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto start = pos;
    auto cp = text::next_code_point(text, pos);
    if (cp && text::is_unicode_space(*cp)) {
      // The space is only noted here and written once visible text follows. This drops white space
      // at both ends: "  a \n b " becomes "a b".
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    // Copies the original bytes instead of encoding the code point again, so bytes that do not
    // decode pass through unchanged.
    joined.append(text.substr(start, pos - start));
  }
  if (text::count_code_points(joined) <= kPreviewChars) return joined;
  std::size_t pos = 0;
  // Steps by code point so the cut never splits a character. A text of 121 code points keeps 117
  // and gains three dots, which makes 120; one of exactly 120 was returned whole above.
  for (std::size_t n = 0; n < kPreviewChars - 3 && pos < joined.size(); ++n) text::next_code_point(joined, pos);
  return joined.substr(0, pos) + "...";
}

// Only the holder's title is shortened here. The other title is returned as given, so callers pass
// one that already went through conversation_preview.
std::optional<std::string> choose_listed_title(const db::AgentConversationRef* holder, std::string_view title) {
  if (holder && !text::trim_unicode_space(holder->title).empty()) return conversation_preview(holder->title);
  if (text::trim_unicode_space(title).empty()) return std::nullopt;
  return std::string(title);
}

std::optional<std::string> find_agent_title_call(const json::Array& content) {
  std::optional<std::string> found;
  for (const auto& item : content) {
    const auto* type = member(item, "type");
    const auto* name = member(item, "name");
    // Only the end of the name is compared, so the tool is also found under a name with a prefix.
    if (!type || !type->is_string() || type->as_string() != "tool_use" || !name || !name->is_string() ||
        !name->as_string().ends_with(kTitleTool))
      continue;
    const auto* input = member(item, "input");
    const auto* title = input ? member(*input, "title") : nullptr;
    // Each later call replaces the earlier one, even with a blank title. If the last title is
    // blank the result is none, whatever came before.
    if (title && title->is_string()) found = std::string(text::trim_unicode_space(title->as_string()));
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> tool_title_in_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  const auto* type = member(*v, "type");
  // Only assistant lines count, so a user message that mentions the tool is not taken for a title.
  if (!type || !type->is_string() || type->as_string() != "assistant") return std::nullopt;
  const auto* message = member(*v, "message");
  const auto* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_array()) return std::nullopt;
  return find_agent_title_call(content->as_array());
}

SessionTitles scan_session_titles(std::string_view bytes) {
  SessionTitles titles;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const auto line = bytes.substr(pos, end - pos);
    pos = end + 1;
    // A plain text search comes before the JSON parser, so most of the parsing cost is spent on
    // lines that can matter.
    if (line.size() >= kTitleTool.size() && line.find(kTitleTool) != std::string_view::npos) {
      if (auto title = tool_title_in_line(line)) {
        titles.tool_title = std::move(title);
        // A line that names the tool without a usable call does not get here; it goes on to the
        // checks below, as a custom title may contain the tool's name.
        continue;
      }
    }
    // Title records are recognised only with "type" as the first key and no spaces. The prefix has
    // 9 characters, so a line of 8 or fewer cannot match.
    if (line.size() <= 8 || !line.starts_with("{\"type\":\"")) continue;
    auto v = json::parse(line);
    if (!v) continue;
    const auto* type = member(*v, "type");
    if (!type || !type->is_string()) continue;
    const auto& t = type->as_string();
    if (t == "custom-title") {
      if (auto s = nonblank_string(member(*v, "customTitle"))) titles.custom_title = std::move(s);
    } else if (t == "ai-title") {
      if (auto s = nonblank_string(member(*v, "aiTitle"))) titles.ai_title = std::move(s);
    } else if (t == "summary") {
      if (auto s = nonblank_string(member(*v, "summary"))) titles.summary = std::move(s);
    }
  }
  return titles;
}

std::optional<std::string> scan_for_tool_title(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    auto line = bytes.substr(pos, end - pos);
    pos = end + 1;
    // Spares the parser lines without the tool's name, which matters for a range of up to 4 MiB.
    if (line.size() < kTitleTool.size() || line.find(kTitleTool) == std::string_view::npos) continue;
    while (!line.empty() && text::is_ascii_space(line.back())) line.remove_suffix(1);
    if (auto title = tool_title_in_line(line)) return title;
  }
  return std::nullopt;
}

// An empty result means the file was read but has no prompt to show, while an error means it could
// not be read; callers treat the two differently. The folder descriptor is borrowed and stays
// open.
Result<std::optional<ClaudeSessionSummary>> read_claude_session_summary(int project_folder, std::string_view session_id) {
  const std::string file = fmt::format("{}.jsonl", session_id);
  // Opening relative to the folder descriptor keeps to the directory that was listed, and
  // O_NOFOLLOW makes a symbolic link in place of the file an error.
  const int raw = ::openat(project_folder, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) return platform::fail_errno(errno, "cannot read {}", file);
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::fail_errno(errno, "cannot read {}", file);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto head = read_at(fd.get(), 0, kHeadBytes, file);
  if (!head) return std::unexpected(std::move(head.error()));

  const auto prompts = session_prompt_texts(convert_claude_transcript(*head, 0, {}).lines);
  if (prompts.empty()) return std::optional<ClaudeSessionSummary>();
  // Falls back to the first prompt if all of them start with a slash. With "/clear" followed by
  // "Fix the build", the second is taken.
  std::string first_prompt = prompts.front();
  for (const auto& p : prompts) {
    const auto trimmed = text::trim_unicode_space(p);
    if (trimmed.empty() || !trimmed.starts_with('/')) {
      first_prompt = p;
      break;
    }
  }

  auto titles = scan_session_titles(*head);
  if (size > head->size()) {
    // The tail never reaches back into the head. For a 150 KiB file, 150 - 64 = 86 KiB lies inside
    // the head, so reading starts at 128 KiB; for a 1 MiB file it starts at 960 KiB.
    const auto tail_start = std::max<std::uint64_t>(size > kTailBytes ? size - kTailBytes : 0, head->size());
    auto tail = read_at(fd.get(), tail_start, kTailBytes, file);
    if (!tail) return std::unexpected(std::move(tail.error()));
    merge_titles(titles, scan_session_titles(*tail));
    // A title set through the tool in the middle of a long session: only when the head names it.
    if (!titles.tool_title && head->find(kTitleTool) != std::string::npos) {
      // Starts with the line that the head cut off, so that line is now seen from its beginning. A
      // head without a line feed is one unfinished line, and reading starts at 0.
      const auto last_lf = head->rfind('\n');
      const std::uint64_t middle_start = last_lf == std::string::npos ? 0 : last_lf + 1;
      auto middle = read_at(fd.get(), middle_start, kMiddleBytes, file);
      if (!middle) return std::unexpected(std::move(middle.error()));
      titles.tool_title = scan_for_tool_title(*middle);
    }
  }
  // The order of preference is custom title, tool title, AI title, summary and last the prompt
  // chosen above.
  std::string title = titles.custom_title   ? *titles.custom_title
                      : titles.tool_title ? *titles.tool_title
                      : titles.ai_title   ? *titles.ai_title
                      : titles.summary    ? *titles.summary
                                          : first_prompt;
  return std::optional<ClaudeSessionSummary>(ClaudeSessionSummary{.title = conversation_preview(title), .cwd = first_cwd(*head)});
}

// The open folders stay in one vector until the return, and candidates refer to them by index. A
// folder that cannot be opened or listed fails the whole call, while a single unreadable session
// is logged and skipped.
Result<std::vector<ResumableConversation>> list_claude_resumable_sessions(const std::string& home, std::string_view working_folder,
                                                                          const HeldConversations& held,
                                                                          const std::optional<Uuid>& asking_agent, bool include_subfolders) {
  std::vector<UniqueFd> folders;
  auto main = open_claude_project_folder(home, working_folder);
  if (!main) return std::unexpected(std::move(main.error()));
  const bool has_main = main->has_value();
  if (has_main) folders.push_back(std::move(**main));
  if (include_subfolders) {
    auto more = list_subfolder_project_folders(home, working_folder);
    if (!more) return std::unexpected(std::move(more.error()));
    for (auto& f : *more) folders.push_back(std::move(f));
  }
  auto holder_of = [&](const std::string& id) -> const db::AgentConversationRef* {
    auto it = held.find(id);
    return it == held.end() ? nullptr : &it->second;
  };
  // Without an asking agent this is false for every session, so held ones stay in the list with
  // their holder.
  auto held_by_asker = [&](const db::AgentConversationRef* h) {
    return h && asking_agent && h->agent_id == asking_agent->to_string();
  };

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto entries = list_open_folder(folders[i].get(), "the Claude project folder");
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const auto& e : *entries) {
      if (!text::is_valid_utf8(e.name) || !e.name.ends_with(".jsonl")) continue;
      // Removes the 6 characters of ".jsonl"; the rest of the file name is the session id.
      std::string id = e.name.substr(0, e.name.size() - 6);
      if (held_by_asker(holder_of(id)) || e.is_dir || e.is_link) continue;
      // Number 0 is kept for the main folder. When there is none, the first subfolder entry gets 1
      // instead of 0, so it is not mistaken for the main one; the lookup further down subtracts
      // the 1 again.
      candidates.push_back({.id = std::move(id), .modified = e.modified, .folder = has_main ? i : i + 1});
    }
  }
  // Sorting before reading makes the limits below drop the oldest sessions. Equal times keep the
  // order in which they were collected.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });

  std::vector<ResumableConversation> out;
  std::set<std::string> listed;
  for (std::size_t n = 0; n < candidates.size() && n < kMaxSummariesRead && out.size() < kMaxListedConversations; ++n) {
    const auto& c = candidates[n];
    const int folder_fd = folders[has_main ? c.folder : c.folder - 1].get();
    const bool in_main = c.folder == 0;
    const auto* holder = holder_of(c.id);
    const bool other_holds = holder != nullptr;
    auto summary = read_claude_session_summary(folder_fd, c.id);
    if (!summary) {
      listing_log().warn("skipped a Claude session file while listing resumable sessions",
                         {kv("session", c.id), kv("refused", false), kv("error", summary.error().to_string())});
      continue;
    }
    std::optional<std::string> folder;
    std::string own_title;
    if (!*summary) {
      // A session without a prompt has no title of its own, so it stays only if another agent
      // holds it in the main folder and can lend its title.
      if (!(other_holds && in_main)) continue;
    } else {
      own_title = (*summary)->title;
      // A session from another project folder must have a recorded working folder below this one.
      // The relative path is what the client is shown.
      if (!in_main) {
        if (!(*summary)->cwd) continue;
        folder = relative_below(working_folder, *(*summary)->cwd);
        if (!folder) continue;
      }
    }
    auto title = choose_listed_title(holder, own_title);
    // The same id can occur in several folders; the most recently changed usable file wins because
    // of the sort.
    if (!title || listed.count(c.id)) continue;
    listed.insert(c.id);
    const auto holder_id = holder_uuid(holder);
    out.push_back({.id = c.id, .title = std::move(*title), .updated_at = c.modified, .folder = std::move(folder), .agent_id = holder_id});
  }
  return out;
}

// Keeps the order of the threads it is given and skips a record with missing or mistyped fields
// instead of failing the list.
std::vector<ResumableConversation> list_codex_resumable_threads(const std::vector<json::Value>& threads, std::string_view working_folder,
                                                                const HeldConversations& held, const std::optional<Uuid>& asking_agent,
                                                                bool include_subfolders) {
  std::vector<ResumableConversation> out;
  for (const auto& thread : threads) {
    if (out.size() >= kMaxListedConversations) break;
    const auto* id = member(thread, "id");
    if (!id || !id->is_string()) continue;
    auto it = held.find(id->as_string());
    const db::AgentConversationRef* holder = it == held.end() ? nullptr : &it->second;
    if (holder && asking_agent && holder->agent_id == asking_agent->to_string()) continue;
    const auto* ephemeral = member(thread, "ephemeral");
    const auto* parent = member(thread, "parentThreadId");
    // Leaves out ephemeral threads and those started by another thread. A parentThreadId of null
    // is not a string, so such a thread stays.
    if ((ephemeral && ephemeral->is_bool() && ephemeral->as_bool()) || (parent && parent->is_string())) continue;
    const auto* cwd = member(thread, "cwd");
    if (!cwd || !cwd->is_string()) continue;
    const auto match = match_session_folder(working_folder, cwd->as_string(), include_subfolders);
    if (match.kind == FolderMatchKind::Elsewhere) continue;
    std::string own;
    // Without a name or a preview the title stays blank, and the thread is listed only if its
    // holder has a title.
    if (auto name = nonblank_string(member(thread, "name")))
      own = conversation_preview(*name);
    else if (const auto* preview = member(thread, "preview"); preview && preview->is_string())
      own = conversation_preview(strip_daemon_wrapping(preview->as_string()));
    auto title = choose_listed_title(holder, own);
    if (!title) continue;
    const json::Value* when = member(thread, "updatedAt");
    // createdAt is used only when updatedAt is absent; an updatedAt that is not an integer drops
    // the thread.
    if (!when) when = member(thread, "createdAt");
    if (!when || !(when->is_unsigned() || when->is_signed())) continue;
    // An unsigned value too large for int64 is clamped before the cast, so it cannot turn negative
    // and is then dropped by the range check.
    const std::int64_t seconds = when->is_signed() ? when->as_signed() : static_cast<std::int64_t>(std::min<std::uint64_t>(when->as_unsigned(), INT64_MAX));
    // Years 0 to 9999: what a calendar date can show.
    if (seconds < -62167219200LL || seconds > 253402300799LL) continue;
    std::optional<std::string> folder;
    if (match.kind == FolderMatchKind::Below) folder = relative_below(working_folder, cwd->as_string());
    const auto holder_id = holder_uuid(holder);
    out.push_back({.id = id->as_string(), .title = std::move(*title), .updated_at = Timestamp(seconds, 0), .folder = std::move(folder),
                   .agent_id = holder_id});
  }
  return out;
}

// In the working folder's own project folder, being able to open the file is enough. In the others
// the session's recorded working folder has to confirm the match.
Result<SessionLocation> locate_claude_session_folder(const std::string& home, std::string_view working_folder, std::string_view session_id,
                                                     bool search_subfolders) {
  auto main = open_claude_project_folder(home, working_folder);
  if (!main) return std::unexpected(std::move(main.error()));
  const std::string file = fmt::format("{}.jsonl", session_id);
  if (*main) {
    const int fd = ::openat((*main)->get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      ::close(fd);
      return SessionLocation{SessionLocationKind::InFolder, {}};
    }
    // Only a missing file leads on to the subfolders; a refused permission or a symbolic link is
    // reported.
    if (errno != ENOENT) return platform::fail_errno(errno, "cannot read {}", file);
  }
  if (search_subfolders) {
    auto folders = list_subfolder_project_folders(home, working_folder);
    if (!folders) return std::unexpected(std::move(folders.error()));
    for (const auto& folder : *folders) {
      // A folder without the file is passed over; any other failure stops the search.
      struct stat st {};
      // Does not follow links, so a symbolic link counts as present here; the read below then
      // refuses it and ends the search.
      if (::fstatat(folder.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) continue;
      auto summary = read_claude_session_summary(folder.get(), session_id);
      if (!summary) return std::unexpected(std::move(summary.error()));
      // Without a prompt or a recorded folder the session cannot be placed, so the next folder is
      // tried.
      if (!*summary || !(*summary)->cwd) continue;
      if (auto below = relative_below(working_folder, *(*summary)->cwd))
        return SessionLocation{SessionLocationKind::InSubfolder, std::move(*below)};
    }
  }
  return SessionLocation{};
}

}  // namespace wendro::daemon::agent
