#pragma once
// The content rules every time entry, project and connector setting passes before it is
// stored, and the small choices made for new records (a project's colour). Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/time/time_entry.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking {

inline constexpr std::size_t kMaxDescriptionBytes = 2000;
inline constexpr std::size_t kMaxLinks = 10;
inline constexpr std::size_t kMaxLinkFieldBytes = 2000;
inline constexpr std::size_t kMaxTagBytes = 200;
inline constexpr std::size_t kMaxTags = 20;
inline constexpr std::size_t kMaxProjectNameBytes = 200;
inline constexpr std::size_t kMaxClientBytes = 200;
inline constexpr std::uint32_t kMaxIntervalMinutes = 1440;
inline constexpr std::uint32_t kMaxLookbackDays = 365;

// 1 to 64 bytes of a-z, 0-9 and '-', neither first nor last '-' (the plugin id rule).
bool valid_plugin_identifier(std::string_view id);
// '#' and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// "description is longer than 2000 bytes" (the text as sent, untrimmed).
Result<void> check_description(std::string_view description);
// The tags trimmed, blanks and exact repeats dropped, in first-occurrence order; "tag is longer
// than 200 bytes", "an entry takes at most 20 tags".
Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags);
// "an entry takes at most 10 links", "a connector link names an invalid plugin or connector",
// "a connector link needs an id", "a link field is longer than 2000 bytes"; link by link.
Result<void> check_links(const std::vector<TimeLink>& links);

// Two owners are one account when both name the same account, or neither names one.
bool same_account(const std::optional<ClientIdentity>& a, const std::optional<ClientIdentity>& b);
// An entry belongs to a connector's account by the same rule.
bool entry_of_account(const TimeEntry& entry, const std::optional<std::string>& account);

// The first palette colour no live project uses (compared without ASCII case), else the one at
// the number of live projects modulo the palette's size.
std::string pick_project_color(const std::vector<TimeProject>& projects);

}  // namespace wendro::daemon::time_tracking
