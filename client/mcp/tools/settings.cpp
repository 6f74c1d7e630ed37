/*
 * Lists, shows, saves and removes cluster preferences by sending requests to the daemon and
 * turning its replies into text. run_settings_tool drives it: a save sends its patch at once,
 * while the other tools first fetch the current values, and a removal sends a patch only if the
 * key is among them. Saved values are JSON strings, so settings_value_arg turns other types into
 * compact text, and settings_get_text parses that text again to show arrays and objects in
 * readable form.
 */
#include "client/mcp/tools/settings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Counted in code points, not bytes, and without the "..." that follows a cut.
constexpr std::size_t kPreviewChars = 80;

std::string value_text(const json::Value& v) { return v.is_string() ? v.as_string() : json::to_compact(v); }

// White-space runs folded to single spaces, at most 80 characters and "...".
std::string preview(const std::string& text) {
  // next_code_point moves `pos` forward, and the bytes it passed are copied as they stand, so
  // characters of several bytes stay whole and bytes that do not decode are kept as part of a
  // word.
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    auto cp = text::next_code_point(text, pos);
    if (cp && text::is_unicode_space(*cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built in it.
      word.clear();
    } else {
      word.append(text, at, pos - at);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string folded = fmt::format("{}", fmt::join(words, " "));
  // Text of 80 characters is returned whole; with 81 it becomes the first 80 and "...".
  if (text::count_code_points(folded) <= kPreviewChars) return folded;
  std::size_t cut = 0;
  // Steps over whole code points to find the byte offset, so the cut cannot fall inside a
  // character.
  for (std::size_t n = 0; n < kPreviewChars; ++n) text::next_code_point(folded, cut);
  return folded.substr(0, cut) + "...";
}

}  // namespace

Result<std::string> settings_key_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "key");
  if (!v || !v->is_string()) return fail("key is required");
  std::string key(text::trim_unicode_space(v->as_string()));
  if (key.empty()) return fail("key is required");
  // Lets a caller use the short form: "theme" and "wendro-theme" name the same setting.
  if (!key.starts_with("wendro-")) key = "wendro-" + key;
  return key;
}

// Null is refused so that a save cannot pass for a removal, yet an empty string is a valid value.
// The boolean true becomes the text "true".
Result<std::string> settings_value_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "value");
  if (!v || v->is_null()) return fail("value is required (use wendro_settings_unset to remove a setting)");
  return value_text(*v);
}

std::string settings_list_text(const PreferenceValues& values) {
  if (values.empty()) return "No settings saved yet. They appear once a Wendro app connected to this cluster has started.";
  std::vector<std::string> lines{fmt::format("{} settings:", values.size())};
  for (const auto& [key, value] : values) lines.push_back(key + " = " + preview(value_text(value.value)));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<std::string> settings_get_text(const PreferenceValues& values, const std::string& key) {
  auto found = values.find(key);
  if (found == values.end()) return failf("{} is not set. wendro_settings_list shows the settings that are.", key);
  std::string text = value_text(found->second.value);
  // Only arrays and objects are laid out again. Text that does not parse, or that parses to a
  // plain value such as 12, is returned exactly as stored.
  auto parsed = json::parse(text);
  if (parsed && (parsed->is_array() || parsed->is_object())) return json::to_pretty(*parsed);
  return text;
}

Task<Result<ClusterPreferences>> request_cluster_preferences(ClientMessage request, const ToolConnectSettings& settings) {
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) { return m.get<sm::ClusterPreferences>() != nullptr; };
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::ClusterPreferences>()->preferences;
}

bool is_settings_tool(std::string_view name) {
  return name == "wendro_settings_list" || name == "wendro_settings_get" || name == "wendro_settings_set" ||
         name == "wendro_settings_unset";
}

// The names are told apart by elimination, and whatever is not set, list or get runs as a removal,
// so callers must first check the name with is_settings_tool.
Task<Result<std::string>> run_settings_tool(const std::string& name, const json::Value& arguments,
                                            const ToolConnectSettings& settings) {
  if (name == "wendro_settings_set") {
    auto key = settings_key_arg(arguments);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto value = settings_value_arg(arguments);
    if (!value) co_return std::unexpected(std::move(value.error()));
    cm::PatchClusterPreferences patch;
    patch.set[*key] = rec::AnyJson{json::Value(std::move(*value))};
    auto message = ClientMessage::make(std::move(patch));
    auto saved = co_await request_cluster_preferences(std::move(message), settings);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return "Saved " + *key + ". Open Wendro apps apply it within a moment.";
  }
  // Stays empty only for the list tool, which returns before `key` is read.
  std::optional<std::string> key;
  if (name != "wendro_settings_list") {
    auto read = settings_key_arg(arguments);
    if (!read) co_return std::unexpected(std::move(read.error()));
    key = std::move(*read);
  }
  auto message2 = ClientMessage::of(ClientMessageKind::GetClusterPreferences);
  auto current = co_await request_cluster_preferences(std::move(message2), settings);
  if (!current) co_return std::unexpected(std::move(current.error()));
  if (name == "wendro_settings_list") co_return settings_list_text(current->values);
  if (name == "wendro_settings_get") co_return settings_get_text(current->values, *key);
  // A key that is not set is a normal answer, not an error, and no patch is sent for it.
  if (!current->values.contains(*key)) co_return *key + " is not set.";
  cm::PatchClusterPreferences patch;
  patch.unset.push_back(*key);
  auto message3 = ClientMessage::make(std::move(patch));
  auto removed = co_await request_cluster_preferences(std::move(message3), settings);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return "Removed " + *key + ". Open Wendro apps fall back to its default.";
}

}  // namespace wendro::client::mcp
