/*
 * Opens and reads pull requests through GitHub's REST interface, and builds the tier label and
 * item marker texts. Opening first looks for an open request of the same head branch and creates
 * one only when none is found, which lets a repeated delivery end at the same request. The small
 * readers at the top turn missing or wrongly typed JSON fields into empty results, and the methods
 * then decide which of those are errors.
 */
#include "daemon/factory/forge/github_change_requests.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/percent.hpp"

namespace wendro::factory {
namespace {

// A negative number, a text or a null counts as missing, so none of them can become a request
// number.
std::optional<std::uint64_t> unsigned_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  if (!f || !f->is_unsigned()) return std::nullopt;
  return f->as_unsigned();
}

// Missing, null and wrongly typed fields all come back as the empty string, so callers cannot tell
// them apart from empty text.
std::string string_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->is_string() ? f->as_string() : std::string();
}

std::optional<std::string> nested_string(const json::Value& v, std::string_view outer, std::string_view key) {
  const json::Value* o = v.is_object() ? v.find(outer) : nullptr;
  if (!o || !o->is_object()) return std::nullopt;
  const json::Value* f = o->find(key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->as_string();
}

}  // namespace

// The digit is the enumerator's own value, so renumbering the tiers would change the names of
// labels already set on requests.
std::string tier_label(FactoryTier tier) { return fmt::format("factory:t{}", static_cast<int>(tier)); }

// The beginning must match the text marker_trailer searches for, or the marker would no longer be
// found at the end of a body.
std::string item_marker_line(const Uuid& item_id) { return fmt::format("<!-- wendro-factory:item={} -->", item_id.to_string()); }

// The methods put the repository into request paths as it stands, so they call this before
// building one.
Result<void> check_repo_slug(std::string_view repo) {
  if (!forge::is_valid_repo_slug(repo)) return failf("'{}' is not an owner/name repository", repo);
  return {};
}

forge::ForgeResult<ChangeRequestRef> GithubChangeRequests::open_change_request(const ChangeRequestOpen& wanted) {
  if (auto ok = check_repo_slug(wanted.repo); !ok) return forge::forge_fail(std::move(ok.error()));
  if (wanted.head.empty() || wanted.base.empty()) return forge::forge_fail(Error("a pull request needs a head and a base branch"));
  // The slug check above comes first because the owner is cut at the slash: acme/app with the
  // branch fix gives the filter acme:fix.
  const std::string owner = wanted.repo.substr(0, wanted.repo.find('/'));
  // The head filter is "owner:branch"; a branch name may hold characters a query does not.
  const std::string list_path = fmt::format("/repos/{}/pulls?state=open&head={}", wanted.repo,
                                            text::percent_encode(fmt::format("{}:{}", owner, wanted.head)));
  auto open = forge::github_send(client_, "GET", list_path, std::nullopt, false);
  if (!open) return forge::forge_fail(std::move(open.error()).context(fmt::format("could not look for an open pull request of {}", wanted.head)));
  if (!open->is_array()) return forge::forge_fail(Error("GitHub returned a pull request list that is not a list"));
  // The first entry with a usable number is taken as it is, and its title and body are not
  // updated. Entries without a number are passed over, and an empty list leads on to creating the
  // request.
  for (const json::Value& pull : open->as_array()) {
    if (auto number = unsigned_field(pull, "number"))
      return ChangeRequestRef{*number, string_field(pull, "html_url"), true};
  }
  json::Value body(json::Object{{"title", json::Value(wanted.title)},
                                {"head", json::Value(wanted.head)},
                                {"base", json::Value(wanted.base)},
                                {"body", json::Value(wanted.body)}});
  auto made = forge::github_send(client_, "POST", fmt::format("/repos/{}/pulls", wanted.repo), body, false);
  if (!made) return forge::forge_fail(std::move(made.error()).context(fmt::format("could not open a pull request in {}", wanted.repo)));
  // Without a number the request could be neither labelled, read nor merged later, so this is an
  // error; a missing address only leaves the url empty.
  auto number = unsigned_field(*made, "number");
  if (!number) return forge::forge_fail(Error("GitHub returned a pull request without a number"));
  return ChangeRequestRef{*number, string_field(*made, "html_url"), false};
}

forge::ForgeResult<ChangeRequestState> GithubChangeRequests::read_change_request(std::string_view repo, std::uint64_t number) {
  if (auto ok = check_repo_slug(repo); !ok) return forge::forge_fail(std::move(ok.error()));
  auto pull = forge::github_send(client_, "GET", fmt::format("/repos/{}/pulls/{}", repo, number), std::nullopt, false);
  if (!pull) return forge::forge_fail(std::move(pull.error()).context(fmt::format("could not read #{}", number)));
  if (!pull->is_object()) return forge::forge_fail(Error(fmt::format("GitHub returned pull request #{} as no object", number)));
  ChangeRequestState state;
  state.open = string_field(*pull, "state") == "open";
  // A missing or non-boolean field reads as not merged.
  const json::Value* merged = pull->find("merged");
  state.merged = merged && merged->is_bool() && merged->as_bool();
  // GitHub computes mergeability in the background: null means not known yet, not a conflict.
  const json::Value* mergeable = pull->find("mergeable");
  // Mergeable being false is not enough, since other causes than conflicts can block a merge; the
  // state has to be "dirty" as well. A closed request never reports conflicts.
  state.conflicts = state.open && mergeable && mergeable->is_bool() && !mergeable->as_bool() &&
                    string_field(*pull, "mergeable_state") == "dirty";
  state.head_sha = nested_string(*pull, "head", "sha");
  // GitHub also fills this field before the merge, with a test merge commit, so it is taken only
  // from a merged request.
  if (auto sha = string_field(*pull, "merge_commit_sha"); state.merged && !sha.empty()) state.merge_sha = sha;
  return state;
}

}  // namespace wendro::factory
