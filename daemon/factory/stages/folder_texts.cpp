/*
 * Builds the texts around a folder run as pure functions of their arguments: nothing here runs git
 * or touches the item. The main pair is `local_merge_script` and `classify_local_merge`. The
 * script prints one of the marker words below when it refuses to merge, and the classifier
 * searches the output for the same words, so the two have to change together. `no_progress_text`
 * decides whether a turn after a delivery moved the branch, and words the message for the owner
 * when it did not.
 */
#include "daemon/factory/stages/folder_texts.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The classifier looks for these words anywhere in the output, so none may be a substring of
// another or of ordinary git output.
constexpr std::string_view kDirty = "WENDRO_FACTORY_DIRTY";
constexpr std::string_view kBehind = "WENDRO_FACTORY_BEHIND";
constexpr std::string_view kElsewhere = "WENDRO_FACTORY_ELSEWHERE";

}  // namespace

std::string work_branch_name(const Uuid& item_id, std::string_view title) {
  std::string slug;
  for (char c : title) {
    // The length is tested before each append of one character, so the slug stops at exactly 40 at
    // the latest. A run of other characters, including the bytes of non-ASCII letters, becomes a
    // single dash, and none is put at the front: "Fix: Login page!" gives "fix-login-page" once
    // the trailing dash is dropped.
    if (slug.size() >= 40) break;
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) slug += static_cast<char>(std::tolower(u));
    else if (!slug.empty() && slug.back() != '-') slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  std::string hex = item_id.to_string();
  std::erase(hex, '-');
  // The id part keeps two cards with the same title on different branches.
  const std::string id = hex.substr(0, 8);
  return slug.empty() ? "factory/item-" + id : fmt::format("factory/{}-{}", slug, id);
}

std::string check_fix_brief(std::string_view check, std::string_view output, std::uint32_t attempt, std::uint32_t max) {
  return check_failed_message(check, attempt, max, output);
}

std::string test_fix_brief(std::string_view check, std::string_view test, std::string_view output, std::uint32_t attempt,
                           std::uint32_t max) {
  return suite_failed_message(check, test, attempt, max, output);
}

std::string local_merge_script(std::string_view folder, std::string_view target, std::string_view branch) {
  const std::string dir = sh_quote(folder);
  const std::string git = fmt::format("git -c safe.directory={} -C {}", dir, dir);
  const std::string item_ref = sh_quote(fmt::format("refs/heads/{}", branch));
  const std::string target_ref = sh_quote(fmt::format("refs/heads/{}", target));
  const std::string name = sh_quote(target);
  // A target that already contains the branch exits 0 at once, so running the script again after a
  // merge is harmless. With the target checked out in the folder, git itself fast-forwards,
  // because the files have to move along with the ref; changes to tracked files stop it first.
  // Otherwise only the ref moves, which would leave another worktree that has the target checked
  // out with stale files, hence the worktree test. `update-ref` gets the old commit too and
  // refuses if the target moved in the meantime.
  return fmt::format(
      "g() {{ {0} \"$@\"; }}\n"
      "g merge-base --is-ancestor {1} {2} && exit 0\n"
      "head=$(g symbolic-ref --quiet --short HEAD || true)\n"
      "if [ \"$head\" = {3} ]; then\n"
      "  if [ -n \"$(g status --porcelain --untracked-files=no)\" ]; then echo {4}; exit 3; fi\n"
      "  g merge-base --is-ancestor {2} {1} || {{ echo {5}; exit 4; }}\n"
      "  g merge --ff-only --quiet {1}\n"
      "else\n"
      "  if g worktree list --porcelain | grep -qxF \"branch \"{2}; then echo {6}; exit 5; fi\n"
      "  g merge-base --is-ancestor {2} {1} || {{ echo {5}; exit 4; }}\n"
      "  old=$(g rev-parse {2}) && new=$(g rev-parse {1}) && g update-ref -m 'wendro factory merge' {2} \"$new\" \"$old\"\n"
      "fi",
      git, item_ref, target_ref, name, kDirty, kBehind, kElsewhere);
}

LocalMergeResult classify_local_merge(bool succeeded, std::string_view output, std::string_view folder, std::string_view target) {
  using K = LocalMergeResult::Kind;
  if (succeeded) return {K::Merged, {}};
  // Behind carries no text because it is not for the owner to solve; the two refusals that are,
  // and failures without a marker, become Blocked with a sentence for them.
  if (output.find(kBehind) != std::string_view::npos) return {K::Behind, {}};
  if (output.find(kDirty) != std::string_view::npos)
    return {K::Blocked,
            fmt::format("{} has uncommitted changes on {}: commit or stash them and the factory merges on its next pass.", folder,
                        target)};
  if (output.find(kElsewhere) != std::string_view::npos)
    return {K::Blocked, fmt::format("{} is checked out in another worktree of {}; the factory merges once it is not.", target, folder)};
  return {K::Blocked, fmt::format("could not merge into {} of {}: {}", target, folder, text::trim_unicode_space(output))};
}

std::optional<std::string> no_progress_text(std::uint64_t commits_ahead, std::string_view head, std::string_view pushed_sha,
                                            std::optional<std::uint64_t> pull_number, std::optional<FixTrigger> trigger,
                                            const std::optional<std::string>& reason) {
  // Progress needs both: commits beyond the base, and a head other than the one delivered. Three
  // commits ahead with the head still at the delivered commit is no progress.
  if (commits_ahead > 0 && !text::iequals_ascii(head, pushed_sha)) return std::nullopt;
  const std::string delivery = pull_number ? fmt::format("#{}", *pull_number) : std::string("the delivered branch");
  std::string out;
  switch (trigger.value_or(FixTrigger::Stage)) {
    case FixTrigger::Ci: out = fmt::format("CI still fails on {} and the fix turn changed nothing", delivery); break;
    case FixTrigger::Holdouts: out = fmt::format("holdout scenarios still fail on {} and the fix turn changed nothing", delivery); break;
    case FixTrigger::Conflicts:
      out = fmt::format("{} still conflicts with the default branch and the merge turn changed nothing", delivery);
      break;
    case FixTrigger::Review: out = fmt::format("the agent changed nothing on {} for your review", delivery); break;
    case FixTrigger::Stage: out = fmt::format("a custom stage still fails on {} and the fix turn changed nothing", delivery); break;
  }
  // A turn without a trigger took the Stage wording above only as a placeholder; it is replaced
  // here.
  if (!trigger) out = fmt::format("the agent made no new commits after {}", delivery);
  if (reason && !text::trim_unicode_space(*reason).empty()) return out + ": " + std::string(text::trim_unicode_space(*reason));
  return out + "; open the run's agent to see why";
}

}  // namespace wendro::factory
