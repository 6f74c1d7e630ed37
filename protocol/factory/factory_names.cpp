/*
 * Checks and builds account and stage names by their bytes, and tests whether a project change is
 * empty. Both account functions share is_valid_suffix, so a name built by factory_user_name_for
 * passes is_factory_user_name.
 */
#include "protocol/factory/factory_names.hpp"

#include <algorithm>
#include <array>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro {

namespace {

constexpr std::string_view kBase = "wendro-factory";
constexpr std::string_view kPrefix = "wendro-factory-";
constexpr std::size_t kMaxSuffix = 16;
constexpr std::size_t kMaxStageName = 40;
constexpr std::array<std::string_view, 7> kBuiltinStages = {"ci",     "plan",     "test",    "check",
                                                            "review", "evidence", "holdouts"};

bool is_name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_valid_suffix(std::string_view s) {
  // The empty test must come first: front() and back() of an empty view are undefined.
  return !s.empty() && s.size() <= kMaxSuffix && std::all_of(s.begin(), s.end(), is_name_byte) && s.front() != '-' &&
         s.back() != '-';
}

}  // namespace

bool is_factory_user_name(std::string_view name) {
  // The bare name lacks the final "-" of kPrefix, so the prefix test below would refuse it.
  if (name == kBase) return true;
  return name.starts_with(kPrefix) && is_valid_suffix(name.substr(kPrefix.size()));
}

std::optional<std::string> factory_user_name_for(std::string_view profile) {
  // " Work " gives "wendro-factory-work"; an inner space or a non-ASCII letter remains and fails
  // the suffix check.
  std::string suffix = text::ascii_lower(text::trim_unicode_space(profile));
  if (!is_valid_suffix(suffix)) return std::nullopt;
  return std::string(kPrefix) + suffix;
}

bool is_builtin_stage_name(std::string_view name) {
  return std::find(kBuiltinStages.begin(), kBuiltinStages.end(), name) != kBuiltinStages.end();
}

bool is_valid_custom_stage_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxStageName) return false;
  // Unlike an account suffix, a stage name may end in "-" but may not start with a digit.
  if (name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin(), name.end(), is_name_byte) && !is_builtin_stage_name(name);
}

bool factory_project_patch_is_empty(const FactoryProjectPatch& p) {
  // A new patch field must be tested here too, or a change that sets it alone would count as
  // empty.
  return !p.name && !p.wendro_project_id.given() && !p.paused && !p.lite && !p.weight && !p.wip_limit &&
         !p.autonomy && !p.auto_approve_plan_tier && !p.auto_merge_tier && !p.delivery && !p.run_as_user &&
         !p.ops_user && !p.own_user_ack && !p.runner_node_id && !p.factory_toml && !p.risk_toml;
}

}  // namespace wendro
