// Comparing and restoring configuration documents: the summary of what changed between two
// versions, and a version restored over the current document with the values it cannot or
// must not bring back kept from the current one.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "util/history/config_history.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/toml/parser.hpp"

namespace wendro::history {
namespace {

// Deep equality in which tables are compared as key sets, not in entry order.
bool same_value(const toml::Node& a, const toml::Node& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_table()) {
    const auto& ta = a.as_table();
    const auto& tb = b.as_table();
    // With equal sizes, looking up each key of one table in the other is enough: no key can be
    // left over on the other side.
    if (ta.size() != tb.size()) return false;
    for (const auto& e : ta) {
      const toml::Node* other = b.find(e.key);
      if (!other || !same_value(e.value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const auto& xa = a.as_array();
    const auto& xb = b.as_array();
    if (xa.size() != xb.size()) return false;
    for (std::size_t i = 0; i < xa.size(); ++i)
      if (!same_value(xa[i], xb[i])) return false;
    return true;
  }
  return a == b;
}

// Joins the components with dots and appends the marker once if any component, not just the last,
// is a secret key. Only names reach the summary, never values.
std::string describe_changed_path(const std::vector<std::string>& path) {
  std::string out;
  bool secret = false;
  for (const auto& k : path) {
    if (!out.empty()) out += ".";
    out += k;
    secret = secret || is_secret_key(k);
  }
  return secret ? out + " (secret)" : out;
}

// Walks both documents together and appends one path per difference. The shared path vector is
// pushed and popped around each key, so it is back to its old content on return.
void changed_paths(const toml::Node& a, const toml::Node& b, std::vector<std::string>& path,
                   std::vector<std::string>& out) {
  if (same_value(a, b)) return;
  // Descent stops at three components or at a secret key. A difference at a.b.c.d is therefore
  // reported as a.b.c, and nothing beneath a secret key is named. Arrays are reported whole, by
  // their own path.
  bool compare_keys = a.is_table() && b.is_table() &&
                      (path.empty() || (path.size() < 3 && !is_secret_key(path.back())));
  if (!compare_keys) {
    out.push_back(describe_changed_path(path));
    return;
  }
  // The union of both key sets catches added as well as removed keys, and the ordered set makes
  // the summary independent of entry order.
  std::set<std::string> keys;
  for (const auto& e : a.as_table()) keys.insert(e.key);
  for (const auto& e : b.as_table()) keys.insert(e.key);
  for (const auto& k : keys) {
    const toml::Node* x = a.find(k);
    const toml::Node* y = b.find(k);
    path.push_back(k);
    if (x && y)
      changed_paths(*x, *y, path, out);
    else
      out.push_back(describe_changed_path(path));
    path.pop_back();
  }
}

// Reads a decimal index with an optional leading plus: for size 3, "2" and "+2" give 2, while "3",
// "" and "x" give none.
std::optional<std::size_t> array_index(std::string_view c, std::size_t size) {
  if (c.starts_with('+')) c.remove_prefix(1);
  if (c.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char ch : c) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Checked before multiplying, so that v * 10 + 9 still fits in size_t.
    if (v > (SIZE_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::size_t>(ch - '0');
  }
  if (v >= size) return std::nullopt;
  return v;
}

// Takes one path component down: a key in a table, an index in an array. Null goes in and comes
// out, so callers can loop over a whole path and test once at the end.
template <class N>
N* step(N* node, const std::string& component) {
  if (!node) return nullptr;
  if (node->is_table()) return node->find(component);
  if (node->is_array()) {
    auto i = array_index(component, node->as_array().size());
    return i ? &node->as_array()[*i] : nullptr;
  }
  return nullptr;
}

std::vector<std::string> split_path(std::string_view dotted) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = dotted.find('.', start);
    // On the last component dot is npos, and substr cuts the oversized length to the rest of the
    // string. An empty input gives one empty component.
    out.emplace_back(dotted.substr(start, dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

std::string change_summary(std::string_view old_text, std::string_view new_text) {
  auto a = toml::parse(old_text);
  auto b = toml::parse(new_text);
  if (!a || !b) return "unparsable config";
  std::vector<std::string> path, changed;
  changed_paths(*a, *b, path, changed);
  // The texts parse to the same values, so only things such as spacing, comments or key order can
  // differ.
  if (changed.empty()) return "formatting only";
  std::string out;
  for (std::size_t i = 0; i < changed.size() && i < 6; ++i) {
    if (i) out += ", ";
    out += changed[i];
  }
  // With nine changes, six paths are listed, followed by " +3 more".
  if (changed.size() > 6) out += fmt::format(" +{} more", changed.size() - 6);
  return out;
}

const toml::Node* lookup_value_path(const toml::Node& root, const std::vector<std::string>& components) {
  const toml::Node* node = &root;
  for (const auto& c : components) node = step(node, c);
  return node;
}

// Replaces, adds or, for a null value, removes the entry at the path. Missing parent tables are
// not created: if the path to the holder breaks off or ends in something other than a table, the
// document stays as it was.
void set_value_path(toml::Node& root, const std::vector<std::string>& components, const toml::Node* value) {
  if (components.empty()) return;
  toml::Node* holder = &root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) holder = step(holder, components[i]);
  if (!holder || !holder->is_table()) return;
  const std::string& last = components.back();
  toml::Table& table = holder->as_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const toml::Entry& e) { return e.key == last; });
  if (value) {
    if (it != table.end())
      it->value = *value;
    else
      table.push_back({last, {}, *value});
  } else if (it != table.end()) {
    table.erase(it);
  }
}

// Opens the sealed values of the version first, then overwrites selected paths from the current
// config, so the current value wins even where the version's own value could be opened. A null key
// leaves every sealed value unresolved.
Result<RestoredConfig> restore_config_version(std::string_view version_text, std::string_view current_text,
                                              const HistoryKey* key, bool include_auth_tokens) {
  auto version = toml::parse(version_text);
  if (!version) return std::unexpected(version.error().with_source(version_text).to_error().context("parsing the version"));
  auto current = toml::parse(current_text);
  if (!current)
    return std::unexpected(current.error().with_source(current_text).to_error().context("parsing the current config"));

  RestoredConfig out;
  out.unresolved = open_secret_values(*version, key);
  auto keep_current = [&](const std::vector<std::string>& components) {
    // Copy first: setting may move entries of the version document, never of the current one.
    const toml::Node* now = lookup_value_path(*current, components);
    std::optional<toml::Node> copy;
    if (now) copy = *now;
    // A value that the current config lacks is removed from the version too, rather than brought
    // back.
    set_value_path(*version, components, copy ? &*copy : nullptr);
  };
  for (const auto& path : out.unresolved) keep_current(split_path(path));
  // Applies on every restore, whatever include_auth_tokens says: the node keeps its present
  // identity.
  keep_current({"cluster", "node_id"});
  if (!include_auth_tokens) {
    keep_current({"token"});
    keep_current({"cluster", "cluster_token"});
  }
  auto text = write_config_document(*version);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing the restored config"));
  out.text = std::move(*text);
  return out;
}

}  // namespace wendro::history
