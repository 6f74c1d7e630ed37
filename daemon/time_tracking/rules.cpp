/*
 * Holds the checks and small choices applied to time records, without any database access.
 * Failures carry a text fit for the client, and each check stops at the first rule broken. Lengths
 * are counted in bytes of the string, so text outside ASCII reaches a limit with fewer characters.
 */
#include "daemon/time_tracking/rules.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::daemon::time_tracking {

namespace {

// The order matters: the first free colour from the left is handed out.
constexpr std::array<std::string_view, 8> kPalette{"#2a78d6", "#eb6834", "#1baf7a", "#eda100",
                                                   "#e87ba4", "#008300", "#6250d6", "#e34948"};

// Folds A-Z alone and compares other bytes as they are, independent of the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// As '/' is not accepted, a target built as "plugin/connector" from two valid ids splits back at
// its first slash without ambiguity.
bool valid_plugin_identifier(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text.front() != '#') return false;
  return std::ranges::all_of(text.substr(1), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Result<void> check_description(std::string_view description) {
  if (description.size() > kMaxDescriptionBytes) return failf("description is longer than {} bytes", kMaxDescriptionBytes);
  return {};
}

Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    std::string_view trimmed = text::trim_unicode_space(tag);
    // Comparing trimmed text makes "a" and " a " one tag, while "A" and "a" stay two.
    if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end()) continue;
    if (trimmed.size() > kMaxTagBytes) return failf("tag is longer than {} bytes", kMaxTagBytes);
    kept.emplace_back(trimmed);
  }
  // Counted after blanks and repeats are gone: 25 tags of which 6 are repeats leave 19 and pass.
  if (kept.size() > kMaxTags) return failf("an entry takes at most {} tags", kMaxTags);
  return kept;
}

Result<void> check_links(const std::vector<TimeLink>& links) {
  if (links.size() > kMaxLinks) return failf("an entry takes at most {} links", kMaxLinks);
  auto field_ok = [](const std::optional<std::string>& f) { return !f || f->size() <= kMaxLinkFieldBytes; };
  for (const auto& link : links) {
    // Stays true for a link that is neither of the two kinds below, which then passes unchecked.
    bool fields_ok = true;
    if (const auto* ado = std::get_if<TimeLink::AzureDevops>(&link.v)) {
      fields_ok = ado->org.size() <= kMaxLinkFieldBytes && field_ok(ado->title);
    } else if (const auto* c = std::get_if<TimeLink::Connector>(&link.v)) {
      if (!valid_plugin_identifier(c->plugin_id) || !valid_plugin_identifier(c->connector_id))
        return fail("a connector link names an invalid plugin or connector");
      if (text::trim_unicode_space(c->id).empty()) return fail("a connector link needs an id");
      fields_ok = c->id.size() <= kMaxLinkFieldBytes && field_ok(c->title) && field_ok(c->url);
    }
    if (!fields_ok) return failf("a link field is longer than {} bytes", kMaxLinkFieldBytes);
  }
  return {};
}

// Device, user and the other identity fields play no part. An absent owner equals an owner without
// an account.
bool same_account(const std::optional<ClientIdentity>& a, const std::optional<ClientIdentity>& b) {
  const std::optional<std::string> none;
  return (a ? a->account : none) == (b ? b->account : none);
}

bool entry_of_account(const TimeEntry& entry, const std::optional<std::string>& account) {
  return (entry.owner ? entry.owner->account : std::nullopt) == account;
}

std::string pick_project_color(const std::vector<TimeProject>& projects) {
  std::size_t live = 0;
  for (const auto& p : projects) live += p.removed ? 0 : 1;
  for (auto color : kPalette) {
    bool used = std::ranges::any_of(projects, [&](const TimeProject& p) { return !p.removed && ascii_iequal(p.color, color); });
    if (!used) return std::string(color);
  }
  // Reached when live projects use all eight colours. With 10 live projects, 10 % 8 = 2 gives
  // "#1baf7a".
  return std::string(kPalette[live % kPalette.size()]);
}

}  // namespace wendro::daemon::time_tracking
