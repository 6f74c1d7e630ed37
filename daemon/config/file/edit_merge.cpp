/*
 * Turns the three configurations into TOML trees and folds the daemon's changes into the tree of
 * the outside edit, which becomes the result. A recursive walk compares each key with the base to
 * find what the daemon changed, and records conflicts on the way. An error in converting, writing
 * or reading back ends the merge without a result.
 */
#include "daemon/config/file/edit_merge.hpp"

#include <algorithm>

#include "protocol/rec/toml/toml_mode.hpp"
#include "util/toml/writer.hpp"

namespace wendro::config {

namespace {

// A null pointer means the key is absent: two absent keys are equal, an absent and a present one
// are not.
bool same(const toml::Node* a, const toml::Node* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

bool is_plain_table(const toml::Node* n) { return n && n->is_table(); }

void erase_key(toml::Table& table, const std::string& key) {
  std::erase_if(table, [&](const toml::Entry& e) { return e.key == key; });
}

// `out` starts as the edited file's table and ends as the merge.
void merge_table(toml::Table& out, const toml::Node* base, const toml::Node& ours, const std::string& prefix,
                 std::vector<std::string>& both_changed) {
  // Keys only in the base are ones the daemon removed, so they are visited too. Keys only in the
  // edited file are not visited and so survive.
  std::vector<std::string> keys;
  for (const auto& e : ours.as_table()) keys.push_back(e.key);
  if (base)
    for (const auto& e : base->as_table())
      if (!ours.find(e.key)) keys.push_back(e.key);

  for (const auto& key : keys) {
    const toml::Node* b = base ? base->find(key) : nullptr;
    const toml::Node* o = ours.find(key);
    if (same(b, o)) continue;  // the daemon left this key alone
    // Looked up again for each key, since erasing or appending below can invalidate earlier
    // pointers into `out`.
    auto at = std::find_if(out.begin(), out.end(), [&](const toml::Entry& e) { return e.key == key; });
    toml::Node* t = at == out.end() ? nullptr : &at->value;
    const std::string path = prefix + key;
    // A table that both sides added has no base, so the recursion treats each key of `ours` as
    // changed by the daemon.
    if (o && is_plain_table(o) && is_plain_table(t) && (!b || b->is_table())) {
      merge_table(t->as_table(), b, *o, path + ".", both_changed);
      continue;
    }
    // Base 1, ours 2, file 3 is a conflict and ends as 2; with the file also at 2, both sides
    // agree and nothing is recorded.
    if (!same(b, t) && !same(t, o)) both_changed.push_back(path);
    if (!o) {
      erase_key(out, key);
    } else if (t) {
      *t = *o;
    } else {
      out.push_back(toml::Entry{key, {}, *o});
    }
  }
}

}  // namespace

Result<MergedEdit> merge_outside_edit(const DaemonConfig& base, const DaemonConfig& ours, const DaemonConfig& theirs) {
  auto base_tree = rec::to_toml(base);
  if (!base_tree) return std::unexpected(base_tree.error());
  auto ours_tree = rec::to_toml(ours);
  if (!ours_tree) return std::unexpected(ours_tree.error());
  auto merged = rec::to_toml(theirs);
  if (!merged) return std::unexpected(merged.error());

  MergedEdit out;
  merge_table(merged->as_table(), &*base_tree, *ours_tree, "", out.both_changed);
  // Read back through the document text, as a load would: the merge is a configuration the
  // reader accepts, or no merge.
  auto text = toml::write_document(*merged);
  if (!text) return std::unexpected(text.error());
  auto read = read_daemon_config_text(*text);
  if (!read) return std::unexpected(read.error().to_error().context("reading the merged configuration"));
  out.config = std::move(*read);
  return out;
}

}  // namespace wendro::config
