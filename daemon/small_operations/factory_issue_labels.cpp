#include "daemon/small_operations/factory_issue_labels.hpp"

#include <charconv>
#include <limits>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::small_operations {

namespace {

constexpr std::string_view kMarker = "wendro-factory";
constexpr std::string_view kColumnPrefix = "wendro: ";

bool is_column_label(std::string_view label) {
  return label.size() >= kColumnPrefix.size() && text::iequals_ascii(label.substr(0, kColumnPrefix.size()), kColumnPrefix);
}

bool is_factory_label(std::string_view label) { return text::iequals_ascii(label, kMarker) || is_column_label(label); }

std::string column_label(FactoryColumn column) { return std::string(kColumnPrefix) + std::string(factory_column_label_text(column)); }

// The decimal number of the last "/" part; an optional leading "+" is allowed.
std::optional<std::uint64_t> issue_number_of(std::string_view url) {
  const auto slash = url.rfind('/');
  std::string_view part = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return n;
}

const json::Value* string_at(const json::Value& v, std::string_view key) {
  const auto* found = v.is_object() ? v.find(key) : nullptr;
  return found && found->is_string() ? found : nullptr;
}

}  // namespace

std::string_view factory_column_label_text(FactoryColumn column) {
  switch (column) {
    case FactoryColumn::Backlog: return "backlog";
    case FactoryColumn::Ready: return "ready";
    case FactoryColumn::InProgress: return "in progress";
    case FactoryColumn::Review: return "review";
    case FactoryColumn::Done: return "done";
    case FactoryColumn::Blocked: return "blocked";
  }
  return "backlog";
}

std::optional<IssueComment> read_issue_comment(const json::Value& comment) {
  if (!comment.is_object()) return std::nullopt;
  IssueComment out;
  const auto* url = string_at(comment, "issue_url");
  if (!url) return std::nullopt;
  auto number = issue_number_of(url->as_string());
  if (!number) return std::nullopt;
  out.issue_number = *number;
  const auto* id = comment.find("id");
  if (id && id->is_unsigned()) out.id = id->as_unsigned();
  else if (id && id->is_signed() && id->as_signed() >= 0) out.id = static_cast<std::uint64_t>(id->as_signed());
  else return std::nullopt;
  const auto* user = comment.find("user");
  const auto* login = user ? string_at(*user, "login") : nullptr;
  if (!login) return std::nullopt;
  out.author_login = login->as_string();
  const auto* type = string_at(*user, "type");
  out.author_is_bot = type && type->as_string() == "Bot";
  if (const auto* a = string_at(comment, "author_association")) out.author_association = a->as_string();
  if (const auto* b = string_at(comment, "body")) out.body = b->as_string();
  const auto* created = string_at(comment, "created_at");
  if (!created) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(created->as_string());
  if (!at) return std::nullopt;
  out.created_at = *at;
  return out;
}

bool has_factory_column_labels(const std::vector<std::string>& labels, FactoryColumn column) {
  bool marker = false;
  std::optional<std::string_view> first_column;
  for (const auto& label : labels) {
    if (text::iequals_ascii(label, kMarker)) marker = true;
    if (!is_column_label(label)) continue;
    if (first_column) return false;  // a second column label
    first_column = label;
  }
  return marker && first_column && text::iequals_ascii(*first_column, column_label(column));
}

std::vector<std::string> factory_column_labels(const std::vector<std::string>& labels, FactoryColumn column) {
  std::vector<std::string> out;
  for (const auto& label : labels)
    if (!is_factory_label(label)) out.push_back(label);
  out.emplace_back(kMarker);
  out.push_back(column_label(column));
  return out;
}

std::optional<std::string> first_card_label(const std::vector<std::string>& labels) {
  constexpr std::size_t kMaxChars = 50;
  for (const auto& label : labels) {
    if (is_factory_label(label)) continue;
    const std::string_view trimmed = text::trim_unicode_space(label);
    if (trimmed.empty()) continue;
    std::size_t end = 0;
    for (std::size_t chars = 0; end < trimmed.size() && chars < kMaxChars; ++chars) {
      ++end;
      while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(trimmed.substr(0, end));
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::small_operations
