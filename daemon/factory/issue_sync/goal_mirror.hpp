#pragma once
// The core of the two-way mirror of a goal card and its GitHub issue: a three-way merge of the
// card and the issue against what both held at the last exchange (kept as a hidden marker in
// the issue text), the issue text the card gives, the title forms on both sides, and the
// journal entries posted as comments. Pure; the sync pass reads and writes the forge.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMirrorTitleChars = 200;
inline constexpr std::size_t kMirrorCardTextChars = 55000;
inline constexpr std::size_t kMirrorIssueTextChars = 65000;
inline constexpr std::size_t kCommentSafeChars = 200;

struct SyncedIssue {
  std::uint64_t number = 0;
  std::string title, body;
  std::vector<std::string> labels;
  bool open = true;
  bool trusted = false;  // its author may direct the factory
};

// One issue object of GitHub's REST replies; none for a pull request or an issue without a
// number. Trusted: opened by the factory's own login, or by a collaborator, member or owner.
std::optional<SyncedIssue> read_github_issue(const json::Value& issue, const std::optional<std::string>& factory_login);

struct MirrorMarker {
  std::string title, body;  // digests of what was written
  FactoryColumn column = FactoryColumn::Backlog;
  Timestamp since;
  bool operator==(const MirrorMarker&) const = default;
};

struct MirrorIssue {
  std::string title, body;
};

struct MirrorOutcome {
  std::optional<FactoryCard> card;
  std::optional<MirrorIssue> issue;
  std::optional<FactoryColumn> label_column;
  bool conflict = false;
};

// By acceptance check id: whether its latest result passed.
using CheckResults = std::map<Uuid, bool>;

std::string text_digest(std::string_view text);
std::string comment_safe(std::string_view text);
std::string_view mirror_column_name(FactoryColumn column);

std::optional<MirrorMarker> read_mirror_marker(std::string_view body);
std::string mirror_marker_text(const MirrorMarker& marker);
std::string render_mirror_body(const FactoryCard& card, const std::vector<FactoryCard>& parts, const CheckResults& results,
                               const MirrorMarker& marker);
std::string mirrored_text(std::string_view body);

std::string issue_title_of_card(std::string_view card_title, std::uint64_t number);
std::string card_title_from_issue(std::string_view issue_title, std::string_view card_title, std::uint64_t number);

MirrorOutcome mirror_goal(const FactoryCard& card, const std::vector<FactoryCard>& parts, const CheckResults& results,
                          const SyncedIssue& issue, bool busy, Timestamp now);

std::string entry_comment(const Uuid& entry_id, std::string_view text, const std::optional<std::string>& author);
std::optional<Uuid> entry_id_of_comment(std::string_view comment);
bool is_factory_comment(std::string_view comment);
// The journal entry id of an issue comment, the same every time it is read.
Uuid comment_entry_id(std::string_view repo, std::uint64_t comment_id);

}  // namespace wendro::factory
