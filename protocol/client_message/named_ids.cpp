/*
 * Finds the session, agent, team and task ids in a client request and passes them to a callback. A
 * payload with a declaration is walked through its field descriptors, reading memory by offset;
 * otherwise the JSON members it kept are walked. Both walks carry down the key of the enclosing
 * field and a budget of record levels, and report a leaf only when that key matches exactly.
 */
#include "protocol/client_message/named_ids.hpp"

#include <optional>
#include <string>

#include "protocol/rec/desc.hpp"
#include "protocol/rec/ops.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro {
namespace {

using Visit = std::function<void(NamedIdKind, std::string_view)>;

std::optional<NamedIdKind> named_kind(std::string_view key) {
  if (key == "session_id") return NamedIdKind::session;
  if (key == "agent_id") return NamedIdKind::agent;
  if (key == "team_id") return NamedIdKind::team;
  if (key == "task_id") return NamedIdKind::task;
  return std::nullopt;
}

// `records`: how many more levels of records to enter.
void walk(const rec::Ops& ops, const void* value, std::string_view key, int records, const Visit& visit);

void walk_record(const rec::RecordDesc& desc, const void* record, int records, const Visit& visit) {
  // With a budget of 1 the payload itself passes and leaves 0, so a record inside it stops here.
  // From -1 the count moves away from 0 and sets no limit.
  if (records-- == 0) return;
  for (const auto& f : desc.fields)
    walk(*f.ops, static_cast<const char*>(record) + f.offset, f.key, records, visit);
}

struct Each {
  const rec::Ops* ops;
  std::string_view key;
  int records;
  const Visit* visit;
};

void walk(const rec::Ops& ops, const void* value, std::string_view key, int records, const Visit& visit) {
  using rec::Shape;
  switch (ops.shape) {
    case Shape::scalar: {
      auto kind = named_kind(key);
      if (!kind) return;
      // Descriptors are compared by address, so a matching key on another scalar type is skipped.
      if (&ops == &rec::ops_of<Uuid>())
        visit(*kind, static_cast<const Uuid*>(value)->to_string());
      else if (&ops == &rec::ops_of<std::string>())
        visit(*kind, *static_cast<const std::string*>(value));
      return;
    }
    case Shape::optional:
    case Shape::patch:
      if (!ops.is_absent(value)) walk(*ops.inner, ops.element(const_cast<void*>(value), 0), key, records, visit);
      return;
    case Shape::list:
    case Shape::set:
    case Shape::array:
    case Shape::map: {
      // Elements inherit the field's key, so a list under `task_id` gives one id per entry; a map
      // entry's own key is ignored. The callback captures nothing and gets its state through
      // `ctx`.
      Each each{&*ops.inner, key, records, &visit};
      ops.each(value, &each, [](void* ctx, const void*, const void* elem) {
        const auto& e = *static_cast<Each*>(ctx);
        walk(*e.ops, elem, e.key, e.records, *e.visit);
      });
      return;
    }
    case Shape::record: walk_record(*static_cast<const rec::RecordDesc*>(ops.desc), value, records, visit); return;
    case Shape::tagged: {
      const auto& tagged = *static_cast<const rec::TaggedDesc*>(ops.desc);
      const std::size_t index = tagged.index(value);
      // A variant without a payload has no fields to enter.
      if (index >= tagged.variants.size() || !tagged.variants[index].payload) return;
      walk_record(*tagged.variants[index].payload, tagged.get(value, index), records, visit);
      return;
    }
    case Shape::pair:  // no id travels in a pair
    case Shape::enumeration:
    case Shape::any:  // free-form JSON names nothing the declaration knows of
      return;
  }
}

void walk_json(const json::Value& v, std::string_view key, int records, const Visit& visit) {
  if (v.is_object()) {
    // Without a declaration a map looks like a record: it uses up a level and its entry names are
    // matched as keys.
    if (records-- == 0) return;
    for (const auto& m : v.as_object()) walk_json(m.value, m.key, records, visit);
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) walk_json(e, key, records, visit);
  } else if (v.is_string()) {
    if (auto kind = named_kind(key)) visit(*kind, v.as_string());
  }
}

}  // namespace

void for_each_named_id(const ClientMessage& request, const Visit& visit, bool top_level_only) {
  const int records = top_level_only ? 1 : -1;  // -1: no limit
  if (const rec::RecordDesc* desc = request.payload.desc()) {
    walk_record(*desc, request.payload.data(), records, visit);
  } else {
    walk_json(request.payload.rest(), {}, records, visit);
  }
}

}  // namespace wendro
