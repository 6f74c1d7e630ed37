// Reading a declared type from a TOML document: the tree becomes json::Values with end
// offsets, the engine reads them in its TOML mode, and a refusal gets back the span of the
// value, key or table it stopped at.

#include <algorithm>
#include <optional>

#include "protocol/rec/toml/toml_hooks.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/to_json.hpp"

namespace wendro::rec {
namespace {

// The spans that end at `at`: the first value and the first key met in document order.
struct SpanSearch {
  std::uint32_t at;
  std::optional<toml::Span> value;
  std::optional<toml::Span> key;

  void walk(const json::Value& v, const toml::SpanNode& spans) {
    if (value) return;
    if (v.end() == at) {
      value = spans.span;
      return;
    }
    if (v.is_array()) {
      const json::Array& elems = v.as_array();
      for (std::size_t i = 0; i < elems.size() && i < spans.children.size(); ++i) walk(elems[i], spans.children[i]);
    } else if (v.is_object()) {
      const json::Object& members = v.as_object();
      for (std::size_t i = 0; i < members.size() && i < spans.children.size(); ++i) {
        if (!key && members[i].key_end == at) key = spans.children[i].key;
        walk(members[i].value, spans.children[i]);
      }
    }
  }
};

std::optional<toml::Span> span_at(const toml::JsonDocument& doc, std::uint32_t at) {
  if (at == json::kNoOffset) return std::nullopt;
  SpanSearch search{at, {}, {}};
  search.walk(doc.value, doc.spans);
  if (search.value) return search.value;
  return search.key;
}

}  // namespace

TomlResult<toml::Node> parse_toml(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) {
    toml::ConfigReadError e = std::move(doc.error());
    if (e.source.empty()) e.with_source(text);
    return std::unexpected(std::move(e));
  }
  return std::move(*doc);
}

TomlResult<void> read_toml_erased(const Ops& ops, const toml::Node& node, std::string_view text, void* dst,
                                  TomlReadOptions options) {
  const toml::JsonDocument doc = toml::to_json(node);
  ReadCtx ctx;
  ctx.source = Source::toml;
  ctx.hooks = &toml_hooks();
  ctx.deny_unknown = options.deny_unknown;
  ctx.text = text;
  if (ops.read(ops, doc.value, dst, ctx)) return {};

  toml::ConfigReadError e(std::move(ctx.error), span_at(doc, ctx.at));
  e.keys.assign(ctx.key_path.rbegin(), ctx.key_path.rend());
  e.with_source(text);
  return std::unexpected(std::move(e));
}

}  // namespace wendro::rec
