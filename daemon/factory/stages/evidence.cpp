/*
 * Brings the files a run's agent named in its reply from the clone into the attachments store, and
 * removes stored ones. For each request `capture_evidence` has `copy_evidence` make a checked copy
 * in the scratch folder, hands that to the store, deletes it and then updates `item.evidence`. A
 * refused file is noted and the loop goes on, while a failure of the machinery around it ends the
 * capture; both end up in `item.evidence_note`, as the coroutine returns nothing.
 * `remove_stored_evidence` also serves the capture when a name is taken again.
 */
#include "daemon/factory/stages/evidence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/answers/evidence_lines.hpp"
#include "daemon/factory/answers/final_message.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/attachments.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/run_blocking.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using log::kv;

// Reads `errno` as it stands, so call it before anything else can change it.
std::string errno_text() { return std::generic_category().message(errno); }

// `.wendro/evidence/<name>` of the clone, each folder opened without following a link.
Result<platform::UniqueFd> open_capture(const fs::path& clone, const std::string& name, uid_t owner) {
  // The clone's own path is opened normally. From here on each step is relative to the folder
  // already held open, so renaming a folder meanwhile does not lead the walk elsewhere.
  platform::UniqueFd root(::open(clone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(Error(errno_text()).context("the run's clone is gone"));
  // `O_NOFOLLOW` covers only the last part of a path, which is why `.wendro` and `evidence` are
  // opened one by one and not as a single path.
  platform::UniqueFd dir(::openat(root.get(), ".wendro", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) dir = platform::UniqueFd(::openat(dir.get(), "evidence", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? std::unexpected(Error(errno_text()).context("no such file")) : fail("not a plain file of the run's account");
  // `O_NONBLOCK` keeps a named pipe from blocking the open until a writer comes; the regular file
  // check below then refuses it.
  platform::UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno == ENOENT ? std::unexpected(Error(errno_text()).context("no such file")) : fail("not a plain file of the run's account");
  struct stat st {};
  // Asks the open descriptor, not the name, so the checks hold for the very file that is copied
  // later.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(Error(errno_text()).context("could not copy the file"));
  // A link count of 0, a file deleted after it was opened, is refused as well as one above 1.
  if (!S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) return fail("not a plain file of the run's account");
  if (st.st_size == 0) return fail("the file is empty");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEvidenceBytes) return failf("larger than {} MiB", kMaxEvidenceBytes / 1048576);
  return file;
}

// The open capture copied into a new file `into`; its size. A failed copy leaves nothing.
Result<std::uint64_t> copy_capture(int from, const fs::path& into) {
  // `O_EXCL` fails if the name exists. That path returns without unlinking, since the file there
  // would not be this copy's own.
  platform::UniqueFd out(::open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(Error(errno_text()).context("could not copy the file"));
  auto broken = [&]() -> Result<std::uint64_t> {
    ::unlink(into.c_str());
    return fail("could not copy the file");
  };
  std::uint64_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return broken();
    if (n == 0) break;
    // The file grew past the limit after it was measured.
    if (total + static_cast<std::uint64_t>(n) > kMaxEvidenceBytes) return broken();
    // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // sends the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return broken();
      done += w;
    }
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

std::string refusal(const std::string& name, const Error& e) { return fmt::format("{}: {}", name, e.to_string()); }

// Off while the node's feature is off or the run's evidence stage was decided skipped.
bool evidence_off(const FactoryEngine& engine, const FactoryItem& item) {
  if (!engine.flag_on("factory.evidence")) return true;
  const auto entry = std::ranges::find(item.stages, std::string_view("evidence"), [](const FactoryStageRun& s) { return std::string_view(s.id); });
  // A run with no evidence entry has not been decided yet and does not count as off.
  return entry != item.stages.end() && entry->status == FactoryStageStatus::Skipped;
}

}  // namespace

Result<CopiedEvidence> copy_evidence(const fs::path& clone, std::string_view name, const fs::path& destination, uid_t owner) {
  // The name is checked before it is used as part of a path.
  if (auto kind = check_evidence_name(name); !kind) return std::unexpected(std::move(kind.error()));
  auto file = open_capture(clone, std::string(name), owner);
  if (!file) return std::unexpected(std::move(file.error()));
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(ec.message());
  CopiedEvidence copied;
  // The staged file gets a random name instead of the agent's, so copies cannot collide in a
  // shared scratch folder.
  copied.path = destination / (Uuid::v4().to_string() + ".evidence");
  auto bytes = copy_capture(file->get(), copied.path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  copied.bytes = *bytes;
  return copied;
}

EvidenceMode evidence_mode(const FactoryEngine& engine, const FactoryItem& item, const RepoConfig& rules) {
  if (evidence_off(engine, item)) return EvidenceMode::Off;
  if (stage_mode(rules, "evidence") == FactoryStageMode::On) return EvidenceMode::On;
  // The card is looked up only when the rules have not already said on. It can raise the mode to
  // `On`; without a card the mode is `Auto`.
  auto card = factory_card(engine, item.card_id);
  return card && card_stage_mode(&*card, "evidence") == FactoryStageMode::On ? EvidenceMode::On : EvidenceMode::Auto;
}

boost::asio::awaitable<void> capture_evidence(const FactoryEngine& engine, FactoryItem& item, const RunPlace& place, std::string head) {
  const std::string item_id = item.id.to_string();
  // Replaces the note with this one error. The caller must return right after; files stored
  // earlier in the loop stay listed.
  auto give_up = [&](const Error& e) {
    factory_log().warn("factory could not take run evidence", {kv("item_id", item_id), kv("error", e.to_string())});
    item.evidence_note = "Evidence not taken: " + e.to_string();
  };
  if (!item.agent_id || evidence_off(engine, item)) co_return;
  auto reply = agent_reply(engine, *item.agent_id);
  if (!reply) {
    give_up(reply.error());
    co_return;
  }
  if (reply->empty()) co_return;
  const std::vector<EvidenceLine> requests = read_evidence_lines(*reply);
  // Naming no file is not a failure. A reason given after "No evidence:" becomes the note; without
  // one the earlier note stays.
  if (requests.empty()) {
    if (auto reason = reply_marker_text(*reply, "No evidence:")) item.evidence_note = "No evidence: " + *reason;
    co_return;
  }
  // The clone's files must be the run account's; the stored copies belong to the account that
  // owns the project's factory files.
  auto account = platform::lookup_account(place.account);
  if (!account) {
    give_up(account.error());
    co_return;
  }
  const FactoryAttachments attachments = factory_attachments(engine);
  const std::optional<std::string> default_user = attachments.default_session_user ? attachments.default_session_user() : std::nullopt;
  auto owner = project_factory_user(engine, item.project_id, default_user);
  if (!owner) {
    give_up(owner.error());
    co_return;
  }
  const fs::path scratch = engine.factory_dir() / "scratch";
  const std::string store = attachment_store_name(item.project_id);
  const std::string short_id = item_id.substr(0, 8);

  std::vector<std::string> refused;
  for (const EvidenceLine& request : requests) {
    auto existing = std::ranges::find(item.evidence, request.name, &FactoryEvidence::name);
    // The limit applies to new names only. On a full list that holds `a.png`, a request for
    // `a.png` goes through and replaces it, while `b.png` is refused.
    if (existing == item.evidence.end() && item.evidence.size() >= kMaxEvidenceFiles) {
      refused.push_back(fmt::format("{}: over the {} file limit", request.name, kMaxEvidenceFiles));
      continue;
    }
    // `copy_evidence` makes the same check, but the kind is needed here for the list entry below.
    auto kind = check_evidence_name(request.name);
    if (!kind) {
      refused.push_back(refusal(request.name, kind.error()));
      continue;
    }
    // Tells two failures apart: the inner result carries a refusal of this file, while an empty
    // optional means the copy threw, which ends the whole capture.
    auto copy = [&]() -> std::optional<Result<CopiedEvidence>> {
      try {
        return copy_evidence(place.clone, request.name, scratch, account->uid);
      } catch (...) {
        return std::nullopt;
      }
    };
    std::optional<Result<CopiedEvidence>> copied;
    // File work goes to the blocking pool when there is one, else it runs in place. The lambda
    // refers to locals, which stay alive in the suspended coroutine.
    if (attachments.blocking) copied = co_await run_blocking(*attachments.blocking, copy);
    else copied = copy();
    if (!copied) {
      give_up(Error("the evidence copy task failed"));
      co_return;
    }
    if (!*copied) {
      refused.push_back(refusal(request.name, copied->error()));
      continue;
    }
    const fs::path staged = (*copied)->path;
    const std::uint64_t bytes = (*copied)->bytes;
    std::string stored_name = fmt::format("evidence-{}-{}", short_id, request.name);
    auto stored = co_await write_attachment(attachments, *owner, store, std::move(stored_name), staged);
    std::error_code ec;
    // The scratch copy goes whether or not the store took it; an error in removing it is ignored.
    fs::remove(staged, ec);
    if (!stored) {
      give_up(std::move(stored.error()).context("could not store the evidence"));
      co_return;
    }
    // The replaced copy goes once the new one is stored: a failed store keeps the old entry.
    existing = std::ranges::find(item.evidence, request.name, &FactoryEvidence::name);
    // Searched again after the awaits instead of trusting the iterator from the top of the loop.
    // If the old file cannot be removed, that is logged and its entry is replaced all the same.
    if (existing != item.evidence.end()) {
      if (auto removed = remove_stored_evidence(engine, item.project_id, existing->path); !removed)
        factory_log().warn("could not remove replaced factory evidence",
                           {kv("item_id", item_id), kv("path", existing->path), kv("error", removed.error().to_string())});
      item.evidence.erase(existing);
    }
    item.evidence.push_back({std::move(*stored), request.name, request.caption, *kind, bytes, head, Timestamp::now()});
  }
  // A capture without refusals clears the note of an earlier one.
  if (refused.empty()) item.evidence_note.reset();
  else {
    std::string joined;
    for (const auto& r : refused) joined += (joined.empty() ? "" : "; ") + r;
    item.evidence_note = "Evidence not taken: " + joined;
  }
  factory_log().info("factory took run evidence", {kv("item_id", item_id), kv("files", item.evidence.size()), kv("refused", refused.size())});
}

Result<void> remove_stored_evidence(const FactoryEngine& engine, const Uuid& project_id, const fs::path& path) {
  if (!path.has_filename() || !path.filename().string().starts_with("evidence-") || !path.is_absolute())
    return fail("not a file the factory stored");
  // Folds `..` before the comparison: `/store/x/../../etc/evidence-a` becomes `/etc/evidence-a`
  // and is then found outside both folders.
  const fs::path clean = path.lexically_normal();
  const fs::path store = (factory_attachments(engine).folder / attachment_store_name(project_id)).lexically_normal();
  const fs::path older = (engine.factory_dir() / "evidence").lexically_normal();
  // Compares whole path parts, not text prefixes. Against `/f/evidence`, the path
  // `/f/evidence/evidence-a.png` gives `evidence-a.png` and is accepted;
  // `/f/evidence2/evidence-a.png` gives a path starting with `..` and is not.
  auto below = [&](const fs::path& base) {
    const auto rel = clean.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
  };
  if (below(store)) return remove_attachment_file(clean);
  if (!below(older)) return fail("not a file the factory stored");
  std::error_code ec;
  // A file that is already gone sets no error, so removing it again succeeds.
  fs::remove(clean, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace wendro::factory
