/*
 * Rates a change by picking a starting tier, T1 or T0 for documentation and lock files alone, and
 * letting a series of checks raise it while they note their reasons. Once the start is chosen the
 * tier never falls. The checks run in a fixed order: paths and manifests, size, sensitive
 * additions, missing tests, lost assertions, the agent's rating. That order matters, because the
 * missing-test step goes one above whatever tier the earlier checks reached.
 */
#include "daemon/factory/risk/classify.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "daemon/factory/risk/path_patterns.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

constexpr std::array<std::string_view, 10> kProtectedPaths{
    ".github/workflows/**", ".github/actions/**", ".gitlab-ci.yml", "azure-pipelines.yml", "azure-pipelines.yaml",
    ".azure-pipelines/**",  ".wendro/**",         "**/migrations/**", "Dockerfile",        "**/Dockerfile"};

constexpr std::array<std::string_view, 9> kManifests{"go.mod",       "Gemfile",       "pom.xml",
                                                     "Cargo.toml",   "package.json",  "build.gradle",
                                                     "composer.json", "pyproject.toml", "build.gradle.kts"};

// A kind of sensitive addition: the tier it raises to, the words for the reason, and plain
// substrings of which one is enough. Case counts.
struct Category {
  FactoryTier tier;
  std::string_view label;
  std::initializer_list<std::string_view> markers;
};

// The order of the categories is the order of their reasons when one added line meets several.
const std::array<Category, 5>& sensitive_categories() {
  static const std::array<Category, 5> kCategories{{
      {FactoryTier::T3,
       "SQL schema changes",
       {"CREATE TABLE", "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX", "DROP COLUMN"}},
      {FactoryTier::T2,
       "an environment or secret reference",
       {"process.env", "std::env::var", "os.environ", "os.getenv", "getenv(", "Environment.GetEnvironmentVariable"}},
      {FactoryTier::T3,
       "cryptography",
       {"import crypto", "require('crypto')", "from cryptography", "import hashlib", "use ring::", "use rustls",
        "bcrypt", "argon2", "jsonwebtoken", "import jwt"}},
      {FactoryTier::T2,
       "a new endpoint or route",
       {".route(", "@app.route", "@router.", "app.get(", "app.post(", "router.get(", "router.post(", "#[get(",
        "#[post("}},
      {FactoryTier::T2,
       "a network call",
       {"fetch(", "axios.", "reqwest::", "requests.get", "requests.post", "urllib.request", "http.client",
        "HttpClient("}},
  }};
  return kCategories;
}

// Uses the tier as an index, so the enum must run from 0 to 3 in this order; the comparisons and
// the one-tier step in the rating rest on the same order.
std::string_view tier_text(FactoryTier t) {
  static constexpr std::array<std::string_view, 4> kNames{"T0", "T1", "T2", "T3"};
  return kNames[static_cast<std::size_t>(t)];
}

// Answers for a whole line, so two assertions on one line count once. Trimming lets the prefix
// tests see past indentation.
bool is_assertion(std::string_view line) {
  line = text::trim_space(line);  // leading white space; the trailing side does not matter here
  return line.starts_with("assert") || line.starts_with("self.assert") || line.find("expect(") != line.npos ||
         line.find("assert!(") != line.npos || line.find("assert_eq!(") != line.npos ||
         line.find(".should") != line.npos;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The tier and reasons gathered so far. `add` keeps its reason even when the tier is already as
// high, so the reasons tell all that was found, not just what raised the tier.
struct Rating {
  FactoryTier tier = FactoryTier::T1;
  std::vector<std::string> reasons;
  void raise(FactoryTier to) {
    if (to > tier) tier = to;
  }
  void add(std::string reason, FactoryTier to) {
    reasons.push_back(std::move(reason));
    raise(to);
  }
};

}  // namespace

// Only a docs folder at the root counts: "docs/a.cpp" is documentation, "src/docs/a.cpp" is not.
// The lower-cased copy must outlive `name`, which points into it.
bool is_doc_file(std::string_view path) {
  const std::string lower = text::ascii_lower(path);
  const std::string_view name = last_segment(lower);
  return lower.ends_with(".md") || lower.ends_with(".txt") || lower.ends_with(".rst") || lower.starts_with("docs/") ||
         (name.size() >= 7 && name.starts_with("license"));
}

bool is_test_file(std::string_view path) {
  const std::string lower = text::ascii_lower(path);
  const std::string_view name = last_segment(lower);
  // The slashes on both sides keep "src/latests/a.c" out; the root folders need their own prefix
  // tests because no slash comes before them.
  return lower.starts_with("tests/") || lower.starts_with("test/") || contains(lower, "/tests/") ||
         contains(lower, "/test/") || contains(lower, "__tests__/") || name.starts_with("test_") ||
         contains(name, "_test.") || contains(name, ".test.") || contains(name, ".spec.");
}

FactoryRisk classify_change_risk(const std::vector<DiffFile>& files, const std::vector<RiskRule>& rules,
                                 std::optional<FactoryTier> agent_tier) {
  Rating r;
  // Must come before the documentation test, which an empty list would pass and so be rated T0.
  // The agent's tier is not looked at here.
  if (files.empty()) return {FactoryTier::T1, {}};

  // Each file's classes and segments, and every pattern, worked out once.
  struct FileFacts {
    // Holds views into the file's path, so `files` must stay unchanged while the facts are in use.
    // `facts[i]` belongs to `files[i]`.
    PathSegments segments;
    bool doc, test, lock;
  };
  std::vector<FileFacts> facts;
  facts.reserve(files.size());
  for (const DiffFile& f : files) facts.push_back({PathSegments(f.path), is_doc_file(f.path), is_test_file(f.path), is_lock_file(f.path)});
  std::vector<PathPattern> protected_paths;
  for (std::string_view pattern : kProtectedPaths) protected_paths.emplace_back(pattern);
  // Kept parallel to `rules`: `rule_paths[k][p]` is the cut form of `rules[k].paths[p]`, which
  // lets a match name its pattern.
  std::vector<std::vector<PathPattern>> rule_paths;
  for (const RiskRule& rule : rules) {
    rule_paths.emplace_back();
    for (const std::string& pattern : rule.paths) rule_paths.back().emplace_back(pattern);
  }

  bool only_docs = true;
  for (const FileFacts& fact : facts) only_docs = only_docs && (fact.doc || fact.lock);
  if (only_docs) {
    // Only a starting point: "docs/Dockerfile" alone begins at T0 as documentation, then the
    // protected paths raise it to T3.
    r.tier = FactoryTier::T0;
    r.reasons.emplace_back("only documentation or lock files");
  }

  std::uint64_t changed_lines = 0;
  bool any_code = false, any_test = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const DiffFile& f = files[i];
    const FileFacts& fact = facts[i];
    for (std::size_t p = 0; p < protected_paths.size(); ++p) {
      if (protected_paths[p].matches(fact.segments)) {
        r.add(fmt::format("{} matches {}", f.path, kProtectedPaths[p]), FactoryTier::T3);
        break;
      }
    }
    for (std::size_t k = 0; k < rules.size(); ++k) {
      const RiskRule& rule = rules[k];
      for (std::size_t p = 0; p < rule.paths.size(); ++p) {
        if (!rule_paths[k][p].matches(fact.segments)) continue;
        // A matching T0 rule leaves no reason and, as `raise` only goes up, cannot lower the tier.
        if (rule.tier > r.tier || rule.tier > FactoryTier::T0)
          r.reasons.push_back(fmt::format("{}: {}", f.path, rule.why ? *rule.why : rule.paths[p]));
        r.raise(rule.tier);
        // Ends this rule's paths only, so a file gives at most one reason for each rule and the
        // later rules are still tried.
        break;
      }
    }
    const std::string_view name = fact.segments.name();
    for (std::string_view manifest : kManifests) {
      if (name == manifest) {
        r.add(fmt::format("{} changes a dependency manifest", f.path), FactoryTier::T2);
        break;
      }
    }
    // Widened before adding, so two large 32-bit counts cannot wrap.
    changed_lines += std::uint64_t{f.added} + f.removed;
    any_test = any_test || fact.test;
    any_code = any_code || (!fact.test && !fact.doc && !fact.lock);
  }
  // Both limits are exclusive: 400 lines or 15 files add nothing, 401 or 16 raise to T2.
  if (changed_lines > 400) r.add(fmt::format("{} changed lines", changed_lines), FactoryTier::T2);
  if (files.size() > 15) r.add(fmt::format("{} files changed", files.size()), FactoryTier::T2);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const DiffFile& f = files[i];
    if (facts[i].test || facts[i].doc || facts[i].lock) continue;
    for (const std::string& line : f.added_lines)
      for (const Category& c : sensitive_categories())
        for (std::string_view marker : c.markers)
          if (contains(line, marker)) {
            // The break leaves this category's markers only: a line with both "process.env" and
            // "fetch(" gives two reasons.
            r.add(fmt::format("{} adds {}", f.path, c.label), c.tier);
            break;
          }
  }

  // Goes one tier up from what was found so far, T1 to T2 or T2 to T3, and stops at T3. Running
  // before the agent's rating keeps that rating from being raised as well.
  if (any_code && !any_test) {
    r.reasons.emplace_back("code changed without a test change");
    r.tier = r.tier == FactoryTier::T3 ? FactoryTier::T3 : static_cast<FactoryTier>(static_cast<int>(r.tier) + 1);
  }

  // Summed over all test files, so an assertion moved from one to another cancels out; 2 removed
  // and 1 added raise to T2.
  std::size_t removed_asserts = 0, added_asserts = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const DiffFile& f = files[i];
    if (!facts[i].test) continue;
    for (const std::string& line : f.removed_lines) removed_asserts += is_assertion(line);
    for (const std::string& line : f.added_lines) added_asserts += is_assertion(line);
  }
  if (added_asserts < removed_asserts)
    r.add(fmt::format("{} assertions removed, {} added", removed_asserts, added_asserts), FactoryTier::T2);

  // An agent's T0 is passed over without a reason. Other ratings are noted but can only raise: T1
  // from the agent leaves a T2 change at T2.
  if (agent_tier && !(*agent_tier == FactoryTier::T0 && r.tier >= FactoryTier::T0))
    r.add(fmt::format("the agent rated it {}", tier_text(*agent_tier)), *agent_tier);

  // Drops a reason equal to the one just before it, so ten added lines with "fetch(" in one file
  // can give one reason; equal reasons with another between them both stay.
  FactoryRisk out{r.tier, {}};
  for (std::string& reason : r.reasons)
    if (out.reasons.empty() || out.reasons.back() != reason) out.reasons.push_back(std::move(reason));
  return out;
}

}  // namespace wendro::factory
