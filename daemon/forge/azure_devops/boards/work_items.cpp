/*
 * Changes a single work item and reads one in full. An action is a variant: it can be checked,
 * named for the audit, and applied as either a posted comment or a JSON patch of one field. The
 * detail read starts with the item itself, because its project, type and revision shape the
 * requests for comments, states and updates that follow. A failed request ends either operation
 * with its error, while an optional read that returns nothing leaves its part of the detail empty.
 */
#include "daemon/forge/azure_devops/boards/work_items.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/pipelines/builds.hpp"
#include "daemon/forge/azure_devops/boards/history.hpp"
#include "daemon/forge/azure_devops/pulls/detail.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Both tables are indexed by the variant's index(), so their order must match the order of its
// alternatives. A new alternative needs an entry in each, as operator[] on the array does not
// check the range.
constexpr std::array<std::string_view, 3> kAuditNames{"work_item_comment", "work_item_set_state", "work_item_assign_me"};
constexpr std::array<std::string_view, 3> kPhrases{"comment", "change the state", "assign the work item"};

// Counts Unicode characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx): "é"
// takes two bytes but counts once.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// JSON Patch expects an array of operations even for one change. "add" on an existing field
// replaces its value, so the same operation serves set and unset fields.
json::Value patch_of(std::string_view field, std::string value) {
  json::Object op{json::Member{"op", json::Value("add")}, json::Member{"path", json::Value(field)},
                  json::Member{"value", json::Value(std::move(value))}};
  return json::Value(json::Array{json::Value(std::move(op))});
}

}  // namespace

// Turns plain text into HTML that shows it literally, with line breaks kept. Carriage returns are
// dropped so that a CRLF pair gives one break: "a<b\r\nc" becomes "a&lt;b<br>c".
std::string work_item_comment_html(std::string_view body) {
  std::string out;
  for (char c : text::trim_unicode_space(body)) {
    switch (c) {
      case '\n': out += "<br>"; break;
      case '\r': break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<void> check_work_item_action(const AzureDevopsWorkItemAction& action) {
  if (const auto* c = std::get_if<AzureDevopsWorkItemAction::Comment>(&action.v)) return check_message_text(c->body, true);
  if (const auto* s = std::get_if<AzureDevopsWorkItemAction::SetState>(&action.v)) {
    // Length is measured after trimming, so a state of nothing but spaces counts 0 and is refused.
    // Applying the action trims in the same way, so the text checked is the text sent.
    const auto n = scalar_count(text::trim_unicode_space(s->state));
    if (n < 1 || n > 128) return fail("the state must be 1-128 characters");
  }
  return {};
}

std::string_view work_item_action_audit_name(const AzureDevopsWorkItemAction& action) { return kAuditNames[action.v.index()]; }
std::string_view work_item_action_phrase(const AzureDevopsWorkItemAction& action) { return kPhrases[action.v.index()]; }

// Returns a sentence to show the user on success. The last branch takes whatever is neither a
// comment nor a state change, so a new alternative must be handled before it. `identity` is called
// only there, sparing the other actions that lookup.
ForgeResult<std::string> apply_work_item_action(AzureDevopsClient& client, std::string_view org, std::uint64_t id,
                                                const AzureDevopsWorkItemAction& action,
                                                const std::function<ForgeResult<AzureDevopsIdentity>()>& identity) {
  const std::string item = "/" + percent_encode_into(org) + fmt::format("/_apis/wit/workitems/{}", id);
  if (const auto* c = std::get_if<AzureDevopsWorkItemAction::Comment>(&action.v)) {
    // The comments address contains the project, which the caller does not supply, so it is read
    // from the item first.
    auto current = azure_devops_get(client, item + "?fields=System.TeamProject");
    if (!current) return std::unexpected(std::move(current.error()));
    const json::Value* fields = current->is_object() ? current->find("fields") : nullptr;
    auto project = fields ? json_str(*fields, "System.TeamProject") : std::nullopt;
    if (!project) return forge_fail(Error("Azure DevOps returned a work item without a project"));
    json::Object body{json::Member{"text", json::Value(work_item_comment_html(c->body))}};
    auto sent = azure_devops_send(client, "POST",
                                  project_api_prefix(org, *project) + fmt::format("/_apis/wit/workItems/{}/comments?api-version=7.1-preview.4", id),
                                  json::Value(std::move(body)));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::string("Comment posted");
  }
  if (const auto* s = std::get_if<AzureDevopsWorkItemAction::SetState>(&action.v)) {
    const std::string state(text::trim_unicode_space(s->state));
    auto sent = azure_devops_json_patch(client, item, patch_of("/fields/System.State", state));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return fmt::format("#{} moved to {}", id, state);
  }
  auto me = identity();
  if (!me) return std::unexpected(std::move(me.error()));
  // Without an account name there is nothing to put in the assignee field, so no patch is sent.
  if (!me->account) return forge_fail(Error("Azure DevOps did not say which account the credential signs in as"));
  auto sent = azure_devops_json_patch(client, item, patch_of("/fields/System.AssignedTo", *me->account));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return fmt::format("#{} assigned to {}", id, *me->account);
}

}  // namespace wendro::forge

namespace wendro::forge {

// A reply without a "comments" array gives an empty list, and a comment that cannot be parsed is
// skipped without losing the others.
std::vector<AzureDevopsComment> parse_ado_work_item_comments(const json::Value& reply) {
  std::vector<AzureDevopsComment> out;
  const json::Value* comments = reply.is_object() ? reply.find("comments") : nullptr;
  if (!comments || !comments->is_array()) return out;
  for (const json::Value& c : comments->as_array())
    if (auto one = parse_ado_comment(c, "text", "createdBy", "createdDate")) out.push_back(std::move(*one));
  return out;
}

ForgeResult<AzureDevopsWorkItemDetail> read_work_item_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                             std::string_view base_url, std::string_view org, std::uint64_t id,
                                                             const std::map<std::string, std::string>& repositories) {
  // Expanding the relations brings the item's links along in the same reply; the linked pull
  // requests are taken from them further down.
  auto reply = azure_devops_get(client, "/" + percent_encode_into(org) + fmt::format("/_apis/wit/workitems/{}?$expand=relations", id));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto item = parse_ado_work_item(*reply, org, base_url);
  if (!item) return forge_fail(Error("Azure DevOps returned an unreadable work item"));
  AzureDevopsWorkItemDetail detail;
  detail.account_id = account_id;
  const json::Value* fields = reply->is_object() ? reply->find("fields") : nullptr;
  if (fields) {
    // An empty string counts as absent here, so that blank acceptance criteria give way to the
    // repro steps instead of hiding them.
    auto non_empty = [&](std::string_view k) {
      auto v = json_str(*fields, k);
      return v && !v->empty() ? v : std::nullopt;
    };
    detail.details_html = non_empty("Microsoft.VSTS.Common.AcceptanceCriteria").value_or(non_empty("Microsoft.VSTS.TCM.ReproSteps").value_or(""));
    detail.description_html = json_str(*fields, "System.Description").value_or("");
  }
  // Stays 0 when the revision is missing or not an unsigned number; the updates are then read from
  // the first one.
  std::uint64_t revision = 0;
  if (fields)
    if (const json::Value* rev = fields->find("System.Rev"); rev && rev->is_unsigned()) revision = rev->as_unsigned();
  const std::string project = project_api_prefix(org, item->project);
  auto comments = azure_devops_get_optional(client, project + fmt::format("/_apis/wit/workItems/{}/comments?$top=200&api-version=7.1-preview.4", id));
  if (!comments) return std::unexpected(std::move(comments.error()));
  if (*comments) detail.comments = parse_ado_work_item_comments(**comments);
  auto states = azure_devops_get_optional(client, project + "/_apis/wit/workitemtypes/" + percent_encode_into(item->work_item_type) +
                                                      "/states?api-version=7.1-preview.1");
  if (!states) return std::unexpected(std::move(states.error()));
  if (*states) detail.allowed_states = work_item_state_names(**states);
  // The last 200 updates.
  const std::uint64_t skip = revision >= 200 ? revision - 200 : 0;
  // The revision sets where reading starts: at revision 350 the first 150 updates are skipped,
  // while at 200 or below none are.
  auto updates = azure_devops_get_optional(client, project + fmt::format("/_apis/wit/workItems/{}/updates?$top=200&$skip={}&api-version=7.1", id, skip));
  if (!updates) return std::unexpected(std::move(updates.error()));
  if (*updates) detail.history = parse_ado_work_item_history(**updates, repositories);
  for (auto& [repo, pull_id] : read_work_item_pull_request_links(ado_array_member(*reply, "relations"), repositories))
    detail.pull_requests.push_back(AzureDevopsLinkedPull{std::move(repo), pull_id});
  // Any skipped update means the history shown lacks its beginning.
  detail.history_truncated = skip != 0;
  // The item is moved out last because the requests above still read its project and type.
  detail.work_item = std::move(*item);
  return detail;
}

}  // namespace wendro::forge
