#pragma once
// State shared by the engine's readers and printers while one value is processed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace wendro::rec {

// Where the value being read came from; it selects the few rules that differ.
enum class Source : std::uint8_t {
  buffered,  // inside a message payload: no positions
  text,      // a record read from a whole text: positions, stricter enumeration forms
  toml,      // a configuration tree converted to JSON values: key paths on errors
};

struct ReadCtx;
struct EnumDesc;
struct Ops;

// Value kinds whose accepted forms depend on the reading mode. A front end (the TOML mode)
// installs these; a null entry keeps the engine's own reader.
struct ModeHooks {
  bool (*read_enum)(const EnumDesc& d, const json::Value& v, void* dst, ReadCtx& ctx) = nullptr;
  bool (*read_uuid)(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) = nullptr;
};

struct ReadCtx {
  Source source = Source::buffered;
  const ModeHooks* hooks = nullptr;
  bool deny_unknown = false;  // every record refuses unknown keys, not only the strict ones
  std::string_view text;  // the whole text in Source::text (to place surplus elements)
  std::string error;      // the refusal text once a read failed
  std::uint32_t at = json::kNoOffset;  // stop offset of the failing node (Source::text)
  // The refusal was raised inside a kind of a tagged enumeration, from entries its envelope had
  // already taken in: it carries no position (Source::text).
  bool unplaced = false;
  std::vector<std::string> key_path;  // innermost first, filled on the way out (Source::toml)

  // Records a refusal at the node `v` and returns false, so readers can `return ctx.fail(...)`.
  bool fail(std::string message, const json::Value& v) {
    error = std::move(message);
    at = v.end();
    return false;
  }
  bool fail_at(std::string message, std::uint32_t offset) {
    error = std::move(message);
    at = offset;
    return false;
  }
};

// The debug text being built: compact ("Name { a: 1 }") or expanded (one field per line).
struct DebugOut {
  std::string out;
  bool pretty = false;
  int depth = 0;
};

}  // namespace wendro::rec
