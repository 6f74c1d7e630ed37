// The registry of declared types and the checks every declaration must pass.

#include "protocol/rec/registry.hpp"

#include "protocol/rec/checks.hpp"
#include "protocol/rec/ops.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace wendro::rec {
namespace {

// Collects the descriptors of declared types and checks them for mistakes. Each Declaration links
// itself into an atomic list without building anything. registered() walks that list and calls the
// getters, whose builders add their descriptors to this store through the register functions, and
// then returns a copy of it. check_declarations() runs the three checkers over such a copy and
// gathers their texts. The mutex guards `reg`, while the list of declarations needs no lock.
struct Store {
  std::mutex mu;
  Registry reg;
};
// Built on first use, so a descriptor registered during static initialisation finds it ready
// whatever the order of the source files.
Store& store() {
  static Store s;
  return s;
}

// Constant-initialised, so it is ready before any declaration's constructor runs.
constinit std::atomic<Declaration*> declarations{nullptr};

bool is_optional(const Ops& o) { return o.shape == Shape::optional || o.shape == Shape::patch; }

}  // namespace

// Appends one text for each mistake and carries on, so a single run shows them all. Variant
// records are named as owner::name.
void check_record(const RecordDesc& d, std::vector<std::string>& out) {
  auto bad = [&](std::string_view what) {
    out.push_back(fmt::format("{}: {}", d.owner.empty() ? std::string(d.name) : fmt::format("{}::{}", d.owner, d.name), what));
  };
  if (d.name.empty()) bad("record without a name");
  // read_record_entries tracks the fields it has seen in one 64-bit word.
  if (d.fields.size() > 64) bad(fmt::format("{} fields, at most 64", d.fields.size()));
  std::set<std::string_view> keys;
  bool repeated = false;
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    // The checks below look into the kind, so a field without one is left at this point.
    if (!f.ops) {
      bad(fmt::format("field {} has no kind", i));
      continue;
    }
    if (f.key.empty()) bad(fmt::format("field {} has an empty key", i));
    // The flattened part is read after all other fields, and read_flattened treats whatever is not
    // tagged as a record. Its own key is not in the index, so the key checks are skipped.
    if (f.flatten) {
      if (i + 1 != d.fields.size()) bad(fmt::format("flattened field `{}` is not the last", f.key));
      if (f.ops->shape != Shape::record && f.ops->shape != Shape::tagged)
        bad(fmt::format("flattened field `{}` is neither a record nor a tagged enumeration", f.key));
      continue;
    }
    // One set serves the whole record, so an alias that equals another field's key is found too.
    for (std::string_view k : {f.key, f.aliases[0], f.aliases[1]})
      if (!k.empty() && !keys.insert(k).second) {
        bad(fmt::format("key `{}` is declared twice", k));
        repeated = true;
      }
    const bool optional = is_optional(*f.ops);
    if ((f.presence == Presence::opt || f.presence == Presence::opt_or_none) && !optional)
      bad(fmt::format("field `{}` is optional but its kind is not", f.key));
    if (f.default_fn && f.presence != Presence::def) bad(fmt::format("field `{}` has a default function but is not def", f.key));
    // Comparing the two conditions catches both directions: a Patch without tri_state, and
    // tri_state on another kind.
    if ((f.ops->shape == Shape::patch) != (f.omit == Omit::tri_state))
      bad(fmt::format("field `{}`: a three-state field is exactly a Patch", f.key));
    if (f.omit == Omit::absent && !optional) bad(fmt::format("field `{}` omitted when absent but never absent", f.key));
    // The kind is recognised by the address of its table, as there is one table for bool.
    const bool boolean = f.ops == &ops_of<bool>();
    if (f.omit == Omit::falsy && !boolean) bad(fmt::format("field `{}` omitted when false but not a boolean", f.key));
    if (f.omit == Omit::empty && (boolean || !f.ops->is_empty))
      bad(fmt::format("field `{}` omitted when empty but has no empty value", f.key));
    if (f.omit == Omit::default_value && !d.prototype) bad(fmt::format("field `{}` has no default to compare", f.key));
  }
  // Skipped after a repeated key, since the index keeps both entries and the set only one: "a"
  // declared twice gives 2 against 1.
  if (!repeated && d.index.entries.size() != keys.size()) bad("key index does not match the declared keys");
  // The compiler counts the members; a member named twice would hide one left out.
  std::set<std::size_t> offsets;
  for (const FieldDesc& f : d.listed)
    if (!offsets.insert(f.offset).second) bad(fmt::format("field `{}` names a member already listed", f.key));
}

// Wire names and aliases share one set, as both are names for a value; debug names and enumerators
// must each be unique among themselves.
void check_enum(const EnumDesc& d, std::vector<std::string>& out) {
  std::set<std::string_view> wires, debugs;
  std::set<std::int64_t> values;
  if (d.values.empty()) out.push_back(fmt::format("{}: enumeration without values", d.name));
  for (const EnumValue& e : d.values) {
    for (std::string_view w : {e.wire, e.aliases[0], e.aliases[1]})
      if (!w.empty() && !wires.insert(w).second) out.push_back(fmt::format("{}: name `{}` declared twice", d.name, w));
    if (e.wire.empty()) out.push_back(fmt::format("{}: value `{}` has no wire name", d.name, e.debug));
    if (!debugs.insert(e.debug).second) out.push_back(fmt::format("{}: `{}` declared twice", d.name, e.debug));
    if (!values.insert(e.value).second) out.push_back(fmt::format("{}: `{}` repeats an enumerator", d.name, e.debug));
  }
}

void check_tagged(const TaggedDesc& d, std::vector<std::string>& out) {
  std::set<std::string_view> tags;
  if (d.tag_key.empty()) out.push_back(fmt::format("{}: no tag key", d.name));
  if (d.variants.empty()) out.push_back(fmt::format("{}: no variants", d.name));
  for (std::size_t i = 0; i < d.variants.size(); ++i) {
    const VariantDesc& v = d.variants[i];
    // An empty tag marks a place in the variant list that was not filled properly, so the
    // remaining checks would tell nothing more.
    if (v.tag.empty()) {
      out.push_back(fmt::format("{}: variant {} is declared out of the variant's order", d.name, i));
      continue;
    }
    for (std::string_view t : {v.tag, v.aliases[0], v.aliases[1]})
      if (!t.empty() && !tags.insert(t).second) out.push_back(fmt::format("{}: tag `{}` declared twice", d.name, t));
    // The search goes through the payload's index, so an alias equal to the tag key is reported as
    // well.
    if (v.payload && v.payload->index.find(d.tag_key) >= 0)
      out.push_back(fmt::format("{}::{}: a field uses the tag key `{}`", d.name, v.name, d.tag_key));
    if (v.payload && !v.wraps && v.payload->name != v.name)
      out.push_back(fmt::format("{}: variant {} is described by record {}", d.name, v.name, v.payload->name));
  }
}

// Pushes the node at the head of the list. When another thread got there first, the failed
// exchange loads the new head into `next`, so the loop body has nothing to do. The release order
// pairs with the acquire load in registered().
Declaration::Declaration(const Ops& (*getter)()) noexcept : get(getter) {
  next = declarations.load(std::memory_order_relaxed);
  while (!declarations.compare_exchange_weak(next, this, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

Registry registered() {
  // Building a declaration registers it (and the declarations it refers to), under the lock.
  for (Declaration* d = declarations.load(std::memory_order_acquire); d; d = d->next) d->get();
  // Taken only after the getters have run: they register through the same mutex, which is not
  // recursive, and would deadlock if it were already held.
  std::lock_guard lock(store().mu);
  return store().reg;
}

// Keeps only the address, so the descriptor must outlive the registry; build_record never frees
// its own.
void register_record(const RecordDesc& d) {
  std::lock_guard lock(store().mu);
  store().reg.records.push_back(&d);
}
void register_enum(const EnumDesc& d) {
  std::lock_guard lock(store().mu);
  store().reg.enums.push_back(&d);
}
void register_tagged(const TaggedDesc& d) {
  std::lock_guard lock(store().mu);
  store().reg.tagged.push_back(&d);
}

// Works on a snapshot, so the lock is not held while the checks run. The texts come grouped:
// records, then enumerations, then tagged types.
std::vector<std::string> check_declarations() {
  const Registry reg = registered();
  std::vector<std::string> out;
  for (const RecordDesc* d : reg.records) check_record(*d, out);
  for (const EnumDesc* d : reg.enums) check_enum(*d, out);
  for (const TaggedDesc* d : reg.tagged) check_tagged(*d, out);
  return out;
}

}  // namespace wendro::rec
