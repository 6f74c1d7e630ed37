/*
 * Finds earlier Claude and Codex conversations that an agent could continue, and tells where a
 * given Claude session belongs. Claude sessions are files: folders are opened, files sorted by
 * modification time, and each is summarised from bounded reads of its head, tail and sometimes
 * middle. Codex threads arrive as parsed JSON and are only filtered and mapped. Both paths share
 * the map of held conversations, which hides the asking agent's own conversation and lends other
 * holders' titles, and both shorten titles the same way.
 */
#include "daemon/agent/resumable_conversations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>

#include "daemon/agent/claude_sessions.hpp"
#include "daemon/agent/claude_transcript.hpp"
#include "daemon/agent/tui_import.hpp"
#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace {

using platform::DirEntry;
using platform::Links;
using platform::ScopedDir;

// Looked for as plain text before a line is parsed, and as a suffix of the tool name once it is.
constexpr std::string_view kTitleTool = "wendro_set_agent_title";
constexpr std::size_t kPreviewChars = 120;
// Bounds the files opened in one listing, which matters when many of them yield no entry and the
// result limit is never reached.
constexpr std::size_t kListedFilesRead = 1000;

const Log& listing_log() {
  static const Log l("wendro_daemon::server::agent_tui_import");
  return l;
}

// Gives null for a value that is not an object, so lookups can be chained over JSON of unknown
// shape; callers still test the pointer and the value's type.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// Reads `size` bytes at `offset` (fewer at the end of the file).
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it is repeated from where it stopped; zero means
  // end of file, and an interrupted call is retried.
  while (got < size) {
    const auto n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// The first "cwd" member's string in the text, decoded.
std::optional<std::string> first_cwd(std::string_view text) {
  constexpr std::string_view key = "\"cwd\":\"";
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    // A backslash skips the character after it, so an escaped quote does not end the value.
    // Reaching the end of the text means the value was cut off, and no folder is reported.
    std::size_t i = at + key.size();
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return std::nullopt;
    // The slice keeps both quotes so the parser can undo the escapes: in {"cwd":"/a"} the key is
    // at 1, the closing quote at 10, and the four characters from 7 are parsed.
    auto decoded = json::parse(text.substr(at + key.size() - 1, i - (at + key.size() - 1) + 1));
    if (!decoded || !decoded->is_string()) return std::nullopt;
    return decoded->as_string();
  }
  return std::nullopt;
}

// Titles from the tail were written later and win; a field the tail lacks keeps the head's value.
void apply_tail(SessionTitles& into, SessionTitles tail) {
  if (tail.custom_title) into.custom_title = std::move(tail.custom_title);
  if (tail.tool_title) into.tool_title = std::move(tail.tool_title);
  if (tail.ai_title) into.ai_title = std::move(tail.ai_title);
  if (tail.summary) into.summary = std::move(tail.summary);
}

// Three outcomes: a summary, a file without a prompt in its head (both fields at their defaults),
// or no file. Other read failures are errors of the surrounding Result.
struct SummaryRead {
  std::optional<ClaudeSessionSummary> summary;
  bool missing = false;  // the file does not exist
};

// Builds the title and folder from parts of the file, so a long session costs a bounded amount of
// reading. Prompts and the working folder come from the head alone; titles may also come from
// later parts.
Result<SummaryRead> summary_of(const ScopedDir& project, std::string_view session_id) {
  const std::string name = std::string(session_id) + ".jsonl";
  auto fd = project.open(name, O_RDONLY | O_NOFOLLOW, 0, Links::none);
  if (!fd) {
    if (fd.error().code == ENOENT) return SummaryRead{.missing = true};
    return failf("cannot read {}", name);
  }
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return failf("cannot read {}", name);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto head = read_at(fd->get(), 0, kSessionHeadBytes);
  if (!head) return failf("cannot read {}", name);

  static const std::set<std::string> no_known;
  auto prompts = session_prompt_texts(convert_claude_transcript(*head, 0, no_known).lines);
  if (prompts.empty()) return SummaryRead{};
  // Prompts starting with "/" are passed over in favour of the first other one: "/clear" then "fix
  // the build" gives "fix the build". If all start with "/", the first stays.
  std::string first_prompt = prompts.front();
  for (const auto& p : prompts) {
    const auto trimmed = text::trim_unicode_space(p);
    if (trimmed.empty() || !trimmed.starts_with("/")) {
      first_prompt = p;
      break;
    }
  }
  auto titles = scan_session_titles(*head);
  if (size > head->size()) {
    // The tail never starts inside the head, so no bytes are scanned twice. With a head of 100
    // bytes and a tail of 40, a 120-byte file is read from 100 and a 500-byte file from 460.
    const std::uint64_t tail_from = std::max<std::uint64_t>(size > kSessionTailBytes ? size - kSessionTailBytes : 0, head->size());
    auto tail = read_at(fd->get(), tail_from, kSessionTailBytes);
    if (!tail) return failf("cannot read {}", name);
    apply_tail(titles, scan_session_titles(*tail));
    // The head names the title tool but gave no title, as happens when its last line is cut off.
    // Reading again from the start of that line lets it be parsed whole; a tool title from the
    // tail makes this needless.
    if (!titles.tool_title && head->find(kTitleTool) != std::string::npos) {
      const auto last_feed = head->rfind('\n');
      const std::uint64_t from = last_feed == std::string::npos ? 0 : last_feed + 1;
      auto middle = read_at(fd->get(), from, kSessionMiddleBytes);
      if (!middle) return failf("cannot read {}", name);
      std::istringstream in(std::move(*middle));
      auto found = scan_for_tool_title(in);
      if (!found) return failf("cannot read {}", name);
      if (*found) titles.tool_title = std::move(*found);
    }
  }
  // Order of preference: the custom title, the one set through the tool, the AI title, the
  // summary, then the prompt. The choice does not depend on which was written last.
  const std::string title = titles.custom_title  ? *titles.custom_title
                            : titles.tool_title  ? *titles.tool_title
                            : titles.ai_title    ? *titles.ai_title
                            : titles.summary     ? *titles.summary
                                                 : first_prompt;
  return SummaryRead{.summary = ClaudeSessionSummary{conversation_preview(title), first_cwd(*head)}};
}

// Turns a JSON integer of Unix seconds into a timestamp. An absent member, another type or an
// unsigned value past the year 9999 gives none; the upper bound also keeps the multiplication by
// 1000 from overflowing.
std::optional<Timestamp> seconds_time(const json::Value* v) {
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  std::int64_t s = 0;
  if (v && v->is_unsigned() && v->as_unsigned() <= static_cast<std::uint64_t>(kLastSecond)) s = static_cast<std::int64_t>(v->as_unsigned());
  else if (v && v->is_signed() && v->as_signed() >= -62135596800) s = v->as_signed();  // 0001-01-01
  else return std::nullopt;
  return Timestamp::from_unix_ms(s * 1000);
}

}  // namespace

// The last usable call wins, since each later title replaces the one before; a blank title leaves
// the earlier one in place.
std::optional<std::string> find_agent_title_call(const json::Array& blocks) {
  std::optional<std::string> title;
  for (const auto& block : blocks) {
    const auto* type = member(block, "type");
    const auto* name = member(block, "name");
    if (!type || !type->is_string() || type->as_string() != "tool_use") continue;
    // Matching the end accepts names with a prefix, such as "server__wendro_set_agent_title".
    if (!name || !name->is_string() || !name->as_string().ends_with(kTitleTool)) continue;
    const auto* input = member(block, "input");
    const auto* t = input ? member(*input, "title") : nullptr;
    if (!t || !t->is_string()) continue;
    const auto trimmed = text::trim_unicode_space(t->as_string());
    if (!trimmed.empty()) title = std::string(trimmed);
  }
  return title;
}

// Only lines of type "assistant" count, so a user's message that merely quotes the tool's name
// sets no title. Malformed JSON gives none rather than an error.
std::optional<std::string> tool_title_in_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  const auto* type = member(*v, "type");
  if (!type || !type->is_string() || type->as_string() != "assistant") return std::nullopt;
  const auto* message = member(*v, "message");
  const auto* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_array()) return std::nullopt;
  return find_agent_title_call(content->as_array());
}

// Walks the lines once and keeps the last value of each kind. The text tests come before parsing,
// so most of the cost falls on lines that may hold a title.
SessionTitles scan_session_titles(std::string_view bytes) {
  SessionTitles out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\n', start);
    const auto line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? bytes.size() : end + 1;
    // A line that names the tool without calling it falls through to the checks below, so a
    // summary mentioning the tool is still read.
    if (line.size() >= kTitleTool.size() && line.find(kTitleTool) != std::string_view::npos)
      if (auto t = tool_title_in_line(line)) {
        out.tool_title = std::move(t);
        continue;
      }
    // Title records are recognised by "type" being their first member, without spaces; a line laid
    // out otherwise is skipped unparsed.
    if (line.size() <= 8 || !line.starts_with("{\"type\":\"")) continue;
    auto v = json::parse(line);
    if (!v) continue;
    const auto* type = member(*v, "type");
    if (!type || !type->is_string()) continue;
    auto take = [&](std::string_view key, std::optional<std::string>& into) {
      // A blank or non-string value does not erase a title found earlier.
      const auto* value = member(*v, key);
      if (value && value->is_string() && !blank(value->as_string())) into = value->as_string();
    };
    if (type->as_string() == "custom-title") take("customTitle", out.custom_title);
    else if (type->as_string() == "ai-title") take("aiTitle", out.ai_title);
    else if (type->as_string() == "summary") take("summary", out.summary);
  }
  return out;
}

// Stops at the first title, unlike scan_session_titles, which keeps the last. Running out of lines
// is a normal empty result; only a broken stream is an error.
Result<std::optional<std::string>> scan_for_tool_title(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < kTitleTool.size() || line.find(kTitleTool) == std::string::npos) continue;
    while (!line.empty() && text::is_unicode_space(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (auto t = tool_title_in_line(line)) return t;
  }
  if (in.bad()) return fail("the session file could not be read");
  return std::optional<std::string>{};
}

// Expects the converter's output lines, not the raw session file: user prompts carry the type
// "wendro_user" there. Lines that do not parse are left out, and order is kept.
std::vector<std::string> session_prompt_texts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto v = json::parse(line);
    if (!v) continue;
    const auto* type = member(*v, "type");
    const auto* t = member(*v, "text");
    if (type && type->is_string() && type->as_string() == "wendro_user" && t && t->is_string()) out.push_back(t->as_string());
  }
  return out;
}

// Folds each run of white space into one space, drops it at both ends, and limits the result to
// 120 characters. Characters are counted, but the cut is remembered in bytes, so a multi-byte
// character is not split.
std::string conversation_preview(std::string_view text_in) {
  std::string joined;
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // the byte length at 117 characters
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text_in.size();) {
    const std::size_t at = pos;
    auto cp = text::next_code_point(text_in, pos);
    if (cp && text::is_unicode_space(*cp)) {
      // The space is only noted here and written before the next visible character, which is why
      // trailing white space never appears.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      if (++chars == kPreviewChars - 3) cut = joined.size();
      pending_space = false;
    }
    joined.append(text_in.substr(at, pos - at));
    if (++chars == kPreviewChars - 3) cut = joined.size();
  }
  // 120 characters are returned whole; 121 become the first 117 and "...", which is 120 again.
  if (chars <= kPreviewChars) return joined;
  return joined.substr(0, cut) + "...";
}

// The holding agent's title comes before the conversation's own. No result means the conversation
// has nothing to show and is left out by the listings. The given title is expected to be shortened
// already.
std::optional<std::string> choose_listed_title(const HeldConversation* holder, std::string_view title) {
  if (holder && !blank(holder->title)) return conversation_preview(holder->title);
  if (blank(title)) return std::nullopt;
  return std::string(title);
}

// Here a missing file is an error, while an empty optional means the file was read but its head
// holds no prompt.
Result<std::optional<ClaudeSessionSummary>> read_claude_session_summary(const ScopedDir& project, std::string_view session_id) {
  auto read = summary_of(project, session_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->missing) return failf("cannot read {}.jsonl", session_id);
  return std::move(read->summary);
}

// Failing to open or list a folder fails the whole call, but a single file that cannot be examined
// is only skipped. Results run from the most recently modified file to the oldest.
Result<std::vector<ResumableConversation>> list_claude_resumable_sessions(const std::filesystem::path& home,
                                                                          std::string_view working_folder,
                                                                          const HeldConversations& held, const Uuid& asking,
                                                                          bool include_subfolders) {
  std::vector<ScopedDir> folders;
  auto main = open_claude_project_folder(home, working_folder);
  if (!main) return std::unexpected(std::move(main.error()));
  const bool has_main = main->has_value();
  // The main folder, when there is one, must go in first: index 0 together with has_main is how
  // its files are told apart later.
  if (has_main) folders.push_back(std::move(**main));
  if (include_subfolders) {
    auto below = list_subfolder_project_folders(home, working_folder);
    if (!below) return std::unexpected(std::move(below.error()));
    for (auto& f : *below) folders.push_back(std::move(f));
  }
  struct File {
    std::size_t folder;
    std::string id;
    std::int64_t modified = 0;
  };
  std::vector<File> files;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto entries = folders[f].list("");
    if (!entries) return std::unexpected(entries.error().to_error().context("cannot list the Claude project folder"));
    for (const auto& e : *entries) {
      if (!text::is_valid_utf8(e.name) || !e.name.ends_with(".jsonl")) continue;
      std::string id = e.name.substr(0, e.name.size() - 6);
      // The asking agent already has this conversation, so it is not offered; one held by another
      // agent stays and is reported with that agent's id.
      if (auto h = held.find(id); h != held.end() && h->second.agent_id == asking) continue;
      if (e.type != DirEntry::Type::file) continue;
      auto st = folders[f].stat(e.name, Links::none);
      if (!st) continue;
      // Modification time in milliseconds: 1 second and 500,000,000 nanoseconds give 1500.
      files.push_back({f, std::move(id), static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1'000'000});
    }
  }
  // Being stable, the sort leaves files of equal time in folder order, the main folder's first.
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.modified > b.modified; });
  std::vector<ResumableConversation> out;
  std::set<std::string> listed;
  for (std::size_t i = 0; i < files.size() && i < kListedFilesRead && out.size() < kListedConversations; ++i) {
    const auto& file = files[i];
    const bool in_main = has_main && file.folder == 0;
    auto summary = read_claude_session_summary(folders[file.folder], file.id);
    if (!summary) {
      listing_log().warn("skipped a Claude session file while listing resumable sessions",
                         {kv("session", file.id), kv("refused", false), kv("error", summary.error().to_string())});
      continue;
    }
    const auto h = held.find(file.id);
    const HeldConversation* holder = h != held.end() ? &h->second : nullptr;
    std::string title;
    std::optional<std::string> folder;
    if (!*summary) {
      // Without a prompt the file has no title of its own, so it is kept only in the main folder
      // and only when a holder may supply one.
      if (!holder || !in_main) continue;
    } else {
      title = (*summary)->title;
      if (!in_main) {
        // A subfolder's file must prove its place: its recorded folder has to lie below the
        // working folder, and the relative path is reported. Files in the main folder are not
        // checked this way.
        auto below = (*summary)->cwd ? relative_below(working_folder, *(*summary)->cwd) : std::nullopt;
        if (!below) continue;
        folder = std::move(below);
      }
    }
    auto chosen = choose_listed_title(holder, title);
    // The id is recorded only after the entry has passed the other tests, so a newer unusable copy
    // does not hide an older usable one.
    if (!chosen || !listed.insert(file.id).second) continue;
    out.push_back(ResumableConversation{.id = file.id,
                                        .title = std::move(*chosen),
                                        .updated_at = Timestamp::from_unix_ms(file.modified),
                                        .folder = std::move(folder),
                                        .agent_id = holder ? std::optional<Uuid>(holder->agent_id) : std::nullopt});
  }
  return out;
}

// Keeps the order of the given threads and stops at the limit, so the caller decides which come
// first. A thread lacking a required member is skipped without an error.
std::vector<ResumableConversation> list_codex_resumable_threads(const std::vector<json::Value>& threads,
                                                                std::string_view working_folder, const HeldConversations& held,
                                                                const Uuid& asking, bool include_subfolders) {
  std::vector<ResumableConversation> out;
  for (const auto& thread : threads) {
    if (out.size() >= kListedConversations) break;
    const auto* id = member(thread, "id");
    if (!id || !id->is_string()) continue;
    const auto h = held.find(id->as_string());
    if (h != held.end() && h->second.agent_id == asking) continue;
    const HeldConversation* holder = h != held.end() ? &h->second : nullptr;
    const auto* ephemeral = member(thread, "ephemeral");
    const auto* parent = member(thread, "parentThreadId");
    // Ephemeral threads and those with a parent thread are not offered for resuming.
    if ((ephemeral && ephemeral->is_bool() && ephemeral->as_bool()) || (parent && parent->is_string())) continue;
    const auto* cwd = member(thread, "cwd");
    if (!cwd || !cwd->is_string()) continue;
    const auto match = match_session_folder(working_folder, cwd->as_string(), include_subfolders);
    if (match.kind == FolderMatchKind::Elsewhere) continue;
    std::string own;
    const auto* name = member(thread, "name");
    const auto* preview = member(thread, "preview");
    // A thread's own name is preferred; otherwise its preview is used, with the daemon's wrapping
    // stripped before shortening so that it does not use up the 120 characters.
    if (name && name->is_string() && !blank(name->as_string())) own = conversation_preview(name->as_string());
    else if (preview && preview->is_string()) own = conversation_preview(strip_daemon_wrapping(preview->as_string()));
    auto title = choose_listed_title(holder, own);
    if (!title) continue;
    const auto* updated = member(thread, "updatedAt");
    // "createdAt" stands in only when "updatedAt" is absent; an "updatedAt" that is present but
    // unusable drops the thread.
    auto at = seconds_time(updated ? updated : member(thread, "createdAt"));
    if (!at) continue;
    std::optional<std::string> folder;
    if (match.kind == FolderMatchKind::Below) folder = relative_below(working_folder, match.session_folder);
    out.push_back(ResumableConversation{.id = id->as_string(),
                                        .title = std::move(*title),
                                        .updated_at = *at,
                                        .folder = std::move(folder),
                                        .agent_id = holder ? std::optional<Uuid>(holder->agent_id) : std::nullopt});
  }
  return out;
}

// Looks in the working folder's own project folder first, and below it only on request. The first
// subfolder that qualifies is the answer.
Result<SessionLocation> locate_claude_session_folder(const std::filesystem::path& home, std::string_view working_folder,
                                                     std::string_view session_id, bool search_subfolders) {
  const std::string name = std::string(session_id) + ".jsonl";
  auto main = open_claude_project_folder(home, working_folder);
  if (!main) return std::unexpected(std::move(main.error()));
  if (*main) {
    auto fd = (*main)->open(name, O_RDONLY | O_NOFOLLOW, 0, Links::none);
    // Being able to open the file is enough here; its content and recorded folder are not read.
    if (fd) return SessionLocation{SessionLocationKind::InFolder, {}};
    // Only a missing file lets the search go on, so a session that exists but cannot be opened is
    // not reported as being elsewhere.
    if (fd.error().code != ENOENT) return failf("cannot read {}", name);
  }
  if (search_subfolders) {
    auto below = list_subfolder_project_folders(home, working_folder);
    if (!below) return std::unexpected(std::move(below.error()));
    for (const auto& folder : *below) {
      auto read = summary_of(folder, session_id);
      // Unlike in the listing, a read failure ends the search with an error instead of moving to
      // the next folder.
      if (!read) return std::unexpected(std::move(read.error()));
      // Without a recorded folder there is nothing to compare with the working folder, so the file
      // cannot be placed.
      if (read->missing || !read->summary || !read->summary->cwd) continue;
      if (auto rel = relative_below(working_folder, *read->summary->cwd))
        return SessionLocation{SessionLocationKind::InSubfolder, std::move(*rel)};
    }
  }
  // The default value tells the caller that no folder searched held a matching session.
  return SessionLocation{};
}

}  // namespace wendro::daemon::agent
