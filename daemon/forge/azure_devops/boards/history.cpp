/*
 * Turns a work item's updates reply into history entries with time, actor and changes. Updates are
 * sorted by revision first, because one without a usable time borrows that of the entry before it.
 * Field changes come first in each entry, with values turned into display text and names into
 * labels, followed by removed and then added links. The map passed in gives repository ids
 * readable names in those links.
 */
#include "daemon/forge/azure_devops/boards/history.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

const std::set<std::string_view> kIgnored{
    "System.Id", "System.Rev", "System.Watermark", "System.AuthorizedDate", "System.AuthorizedAs", "System.RevisedDate",
    "System.ChangedDate", "System.ChangedBy", "System.CreatedDate", "System.CreatedBy", "System.PersonId", "System.TeamProject",
    "System.NodeName", "System.AreaId", "System.IterationId", "System.WorkItemType", "System.History", "System.Parent",
    "System.CommentCount", "System.BoardColumnDone", "Microsoft.VSTS.Common.StateChangeDate", "Microsoft.VSTS.Common.ActivatedDate",
    "Microsoft.VSTS.Common.ActivatedBy", "Microsoft.VSTS.Common.ResolvedDate", "Microsoft.VSTS.Common.ResolvedBy",
    "Microsoft.VSTS.Common.ClosedDate", "Microsoft.VSTS.Common.ClosedBy", "Microsoft.VSTS.Common.StackRank",
    "Microsoft.VSTS.Common.BacklogPriority"};

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Combines the exact names with prefixes for families of fields, so "System.AreaLevel1" is skipped
// along with its siblings.
bool skipped_field(std::string_view name) {
  if (kIgnored.count(name) || name.starts_with("WEF_") || name.starts_with("System.AreaLevel") || name.starts_with("System.IterationLevel"))
    return true;
  for (std::string_view p : {"System.ExternalLinkCount", "System.HyperLinkCount", "System.AttachedFileCount", "System.RelatedLinkCount",
                             "System.RemoteLinkCount"})
    if (name.starts_with(p)) return true;
  return false;
}

// A year text of "9999" counts as no time even though it parses, so such a date never reaches an
// entry.
std::optional<Timestamp> accepted_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(*text);
  if (!at || text->substr(0, 4) >= "9999") return std::nullopt;
  return *at;
}

std::vector<std::string> tags_of(const std::optional<std::string>& t) {
  std::vector<std::string> out;
  std::string_view rest = t ? std::string_view(*t) : std::string_view();
  while (auto tag = next_azure_devops_tag(rest)) out.emplace_back(*tag);
  return out;
}

// Checks that the text is a decimal number fitting 64 bits, with one leading "+" allowed. The text
// "42" passes; "", "4a" and "-1" fail.
bool parses_as_id(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return false;
  std::uint64_t n = 0;
  for (char c : t) {
    // The limit is tested before multiplying, so `n` never wraps. After 1844674407370955161 a
    // digit 5 still fits, but a 6 lowers the bound to 1844674407370955160 and is refused.
    if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Without a "/" the whole text comes back; text ending in "/" gives an empty string.
std::string last_part(std::string_view t) { return std::string(t.substr(t.rfind('/') == std::string_view::npos ? 0 : t.rfind('/') + 1)); }

std::string artifact_target(std::string url, const std::map<std::string, std::string>& repositories) {
  for (std::string_view enc : {"%2F", "%2f"})
    for (std::size_t at; (at = url.find(enc)) != std::string::npos;) url.replace(at, 3, "/");
  // Splits at the first two slashes only, so the third part keeps its own: "p/r/GBfeature/login"
  // gives "GBfeature/login" last. Fewer than two slashes give an empty list.
  auto three = [](std::string_view rest) {
    std::vector<std::string> parts;
    auto a = rest.find('/');
    if (a == std::string_view::npos) return parts;
    auto b = rest.find('/', a + 1);
    if (b == std::string_view::npos) return parts;
    return std::vector<std::string>{std::string(rest.substr(0, a)), std::string(rest.substr(a + 1, b - a - 1)), std::string(rest.substr(b + 1))};
  };
  for (std::string_view prefix : {"vstfs:///Git/PullRequestId/", "vstfs:///Git/Commit/", "vstfs:///Git/Ref/"}) {
    if (!std::string_view(url).starts_with(prefix)) continue;
    auto parts = three(std::string_view(url).substr(prefix.size()));
    // A known prefix with too few parts leaves the loop and takes the last-part fallback.
    if (parts.size() != 3) break;
    if (prefix == "vstfs:///Git/PullRequestId/") {
      // Ids are looked up in lower case, so the map's keys must be lower case too.
      auto mapped = repositories.find(text::ascii_lower(parts[1]));
      const std::string name = mapped != repositories.end() ? last_part(mapped->second) : parts[1];
      return name + " !" + parts[2];
    }
    if (prefix == "vstfs:///Git/Commit/") return parts[2].substr(0, 7);
    std::string ref = parts[2];
    // "GBfeature/login" is shown as "feature/login"; a ref without these two letters stays as it
    // is.
    if (ref.size() >= 2 && ref.starts_with("GB")) ref = ref.substr(2);
    return ref;
  }
  return last_part(url);
}

}  // namespace

// Turns one side of a field change into display text. Null, blank text and values without a name
// all give nullopt, so the history code can treat them as "no value" on that side.
std::optional<std::string> ado_field_text(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  std::string out;
  if (v->is_bool()) {
    out = v->as_bool() ? "true" : "false";
  } else if (v->is_number()) {
    const double d = v->is_float() ? v->as_float() : v->is_unsigned() ? static_cast<double>(v->as_unsigned()) : static_cast<double>(v->as_signed());
    // Whole numbers lose their fraction, so 8.0 reads "8", while 2.5 goes through the JSON writer.
    // The 1e15 bound keeps the cast well inside the 64-bit range and within what a double holds
    // exactly.
    if (std::floor(d) == d && std::fabs(d) < 1e15)
      out = fmt::format("{}", static_cast<std::int64_t>(d));
    else
      out = json::to_compact(*v);
  } else if (v->is_string()) {
    out = v->as_string();
  } else {
    auto name = ado_identity_name(v);
    if (!name) return std::nullopt;
    out = *name;
  }
  std::string_view trimmed = text::trim_unicode_space(out);
  if (trimmed.empty()) return std::nullopt;
  std::string result(trimmed);
  // At most 20,000 characters.
  std::size_t chars = 0, at = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are passed over. The loop
  // stops on the first byte of character 20,001, so the cut cannot split a character, and a text
  // of exactly 20,000 stays whole.
  for (; at < result.size(); ++at)
    if ((static_cast<unsigned char>(result[at]) & 0xC0) != 0x80 && chars++ == 20000) break;
  if (at < result.size()) result = result.substr(0, at) + "...";
  return result;
}

// Three fields have fixed labels; the rest use the part after the last dot, with a space before a
// capital that follows a small letter or digit. "Microsoft.VSTS.Common.AcceptanceCriteria" becomes
// "Acceptance Criteria", while a run of capitals stays together.
std::string ado_field_label(std::string_view name) {
  if (name == "System.IterationPath") return "Iteration";
  if (name == "System.BoardColumn") return "Board Column";
  if (name == "System.AreaPath") return "Area";
  std::string_view last = name.substr(name.rfind('.') == std::string_view::npos ? 0 : name.rfind('.') + 1);
  std::string out;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    if (i > 0 && c >= 'A' && c <= 'Z') {
      const char p = last[i - 1];
      if ((p >= 'a' && p <= 'z') || (p >= '0' && p <= '9')) out += ' ';
    }
    out += c;
  }
  return out;
}

std::vector<WorkItemHistoryEntry> parse_ado_work_item_history(const json::Value& reply,
                                                              const std::map<std::string, std::string>& repositories) {
  std::vector<std::pair<std::uint64_t, const json::Value*>> updates;
  for (const json::Value* u : ado_value_items(reply)) {
    const json::Value* rev = member(*u, "rev");
    updates.emplace_back(rev && rev->is_unsigned() ? rev->as_unsigned() : 0, u);
  }
  // Oldest revision first; an update without a revision counts as 0 and goes to the front. Equal
  // revisions keep the reply's order.
  std::stable_sort(updates.begin(), updates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WorkItemHistoryEntry> out;
  for (const auto& [rev, u] : updates) {
    const json::Value* fields = member(*u, "fields");
    // Anything but an object is dropped here, because the code below calls find and as_object on
    // it.
    if (fields && !fields->is_object()) fields = nullptr;
    std::optional<Timestamp> at;
    if (fields) {
      const json::Value* changed = member(*fields, "System.ChangedDate");
      auto text = changed ? json_str(*changed, "newValue") : std::nullopt;
      // The new "System.ChangedDate" decides when it has text; "revisedDate" is asked only when it
      // has none.
      at = text ? accepted_time(text) : accepted_time(json_str(*u, "revisedDate"));
    } else {
      at = accepted_time(json_str(*u, "revisedDate"));
    }
    if (!at) {
      // Before the first entry there is no time to borrow, so the update is dropped. Later ones
      // share the time of the entry before them, which keeps their changes in the history.
      if (out.empty()) continue;
      at = out.back().at;
    }
    WorkItemHistoryEntry entry;
    entry.at = *at;
    std::optional<std::string> actor;
    if (fields)
      if (const json::Value* by = member(*fields, "System.ChangedBy")) actor = ado_identity_name(member(*by, "newValue"));
    // The field's new value names who made the change; "revisedBy" is the fallback, also for
    // updates that hold only links.
    if (!actor) actor = ado_identity_name(member(*u, "revisedBy"));
    entry.actor = actor.value_or("Unknown");
    entry.created = rev == 1;
    if (fields) {
      std::vector<std::string> names;
      // Title, state, reason and assignee lead in this order when present, and the remaining
      // fields follow in byte order. The list does not depend on the member order in the reply.
      for (std::string_view first : {"System.Title", "System.State", "System.Reason", "System.AssignedTo"})
        if (fields->find(first)) names.emplace_back(first);
      std::vector<std::string> rest;
      for (const auto& m : fields->as_object())
        if (std::find(names.begin(), names.end(), m.key) == names.end()) rest.push_back(m.key);
      std::sort(rest.begin(), rest.end());
      names.insert(names.end(), rest.begin(), rest.end());
      for (const auto& name : names) {
        if (skipped_field(name)) continue;
        const json::Value* f = fields->find(name);
        auto old = f ? ado_field_text(member(*f, "oldValue")) : std::nullopt;
        auto now = f ? ado_field_text(member(*f, "newValue")) : std::nullopt;
        // Compared as display text, so a change from null to "" or one of outer spaces alone is no
        // change. After this line at least one side has a value.
        if ((!old && !now) || (old && now && *old == *now)) continue;
        // Tags are compared as sets of names: "a; b" to "b; c" gives "a" removed and "c" added,
        // and a mere reordering gives nothing.
        if (name == "System.Tags") {
          const auto before = tags_of(old), after = tags_of(now);
          for (const auto& t : before)
            if (std::find(after.begin(), after.end(), t) == after.end()) entry.changes.push_back({"Tags", t, std::nullopt, WorkItemValueFormat::Text});
          for (const auto& t : after)
            if (std::find(before.begin(), before.end(), t) == before.end()) entry.changes.push_back({"Tags", std::nullopt, t, WorkItemValueFormat::Text});
          continue;
        }
        WorkItemValueFormat format = WorkItemValueFormat::Text;
        // Refers to the old value if there is one, otherwise to the new one, which must then exist
        // because of the check above.
        const std::string& probe = old ? *old : *now;
        // Html is chosen by field name or by tags found in the probed value. Date comes second and
        // needs every side that is present to parse as a timestamp; the rest stays Text.
        if (name == "System.Description" || name == "Microsoft.VSTS.Common.AcceptanceCriteria" || name == "Microsoft.VSTS.TCM.ReproSteps" ||
            name == "Microsoft.VSTS.TCM.SystemInfo" || probe.find("</") != std::string::npos || probe.find("<br") != std::string::npos)
          format = WorkItemValueFormat::Html;
        else if ((!old || Timestamp::parse_rfc3339(*old)) && (!now || Timestamp::parse_rfc3339(*now)))
          format = WorkItemValueFormat::Date;
        entry.changes.push_back({ado_field_label(name), old, now, format});
      }
    }
    if (const json::Value* relations = member(*u, "relations")) {
      for (std::string_view side : {"removed", "added"}) {
        const json::Value* list = member(*relations, side);
        if (!list || !list->is_array()) continue;
        for (const json::Value& r : list->as_array()) {
          auto rel = json_str(r, "rel");
          if (!rel) continue;
          const std::string url = json_str(r, "url").value_or("");
          const json::Value* attributes = member(r, "attributes");
          auto name = attributes ? json_str(*attributes, "name") : std::nullopt;
          // For links between work items the last part of the address is the item's id, which is
          // checked before it is shown as "#42".
          const std::string id = last_part(url);
          // Names the other item's role as seen from this one, so "Hierarchy-Reverse" is the
          // parent. Built once, on first use.
          static const std::map<std::string_view, std::string_view> kLinks{
              {"System.LinkTypes.Hierarchy-Reverse", "Parent"},       {"System.LinkTypes.Hierarchy-Forward", "Child"},
              {"System.LinkTypes.Related", "Related"},               {"System.LinkTypes.Duplicate-Forward", "Duplicate"},
              {"System.LinkTypes.Duplicate-Reverse", "Duplicate Of"}, {"System.LinkTypes.Dependency-Forward", "Successor"},
              {"System.LinkTypes.Dependency-Reverse", "Predecessor"}};
          std::string label, target;
          if (auto link = kLinks.find(*rel); link != kLinks.end()) {
            if (!parses_as_id(id)) continue;
            label = std::string(link->second);
            target = "#" + id;
          } else if (*rel == "Hyperlink") {
            label = "Hyperlink";
            target = url;
          } else if (*rel == "AttachedFile") {
            // The file name is the only text shown for an attachment, so one without it is
            // skipped.
            if (!name) continue;
            label = "Attachment";
            target = *name;
          } else if (*rel == "ArtifactLink") {
            label = name.value_or("Link");
            target = artifact_target(url, repositories);
          } else {
            // Other link kinds use their own name, or a label made from the kind, and show an id
            // where the address ends in one.
            label = name ? *name : ado_field_label(*rel);
            target = parses_as_id(id) ? "#" + id : url;
          }
          // A removed link fills only the old side and an added one only the new side, matching
          // how tags are reported.
          if (side == "removed")
            entry.changes.push_back({label, target, std::nullopt, WorkItemValueFormat::Text});
          else
            entry.changes.push_back({label, std::nullopt, target, WorkItemValueFormat::Text});
        }
      }
    }
    // Kept even when it lists no changes, for example when only skipped fields differ, so callers
    // must accept entries with an empty change list.
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace wendro::forge
