#include "protocol/agent_config/asset_file_forms.hpp"

#include <vector>

#include "protocol/agent_config/front_matter.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro {

namespace {

constexpr std::string_view kMarkdownArguments = "$ARGUMENTS";
constexpr std::string_view kGeminiArguments = "{{args}}";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, at - pos);
    out += to;
    pos = at + from.size();
  }
}

}  // namespace

std::string agent_file_for_tool(std::string_view text, AgentFileFormat format, std::string_view asset_name) {
  if (format == AgentFileFormat::Standard) return std::string(text);
  const FrontMatter fm = parse_front_matter(text);
  const std::string description = front_matter_value(fm.fields, "description").value_or(std::string(asset_name));
  std::vector<std::string> lines;
  if (format == AgentFileFormat::OpencodeForm) {
    lines = {front_matter_line("description", description), front_matter_line("mode", "subagent")};
  } else {
    const std::string name = front_matter_value(fm.fields, "name").value_or(std::string(asset_name));
    lines = {front_matter_line("name", name), front_matter_line("description", description)};
  }
  return assemble_front_matter(lines, fm.body);
}

std::string agent_file_from_tool(std::string_view text, bool reshaped, std::string_view fallback_name) {
  if (!reshaped) return std::string(text);
  const FrontMatter fm = parse_front_matter(text);
  std::vector<std::string> lines{
      front_matter_line("name", front_matter_value(fm.fields, "name").value_or(std::string(fallback_name)))};
  if (auto description = front_matter_value(fm.fields, "description"))
    lines.push_back(front_matter_line("description", *description));
  return assemble_front_matter(lines, fm.body);
}

Result<std::string> markdown_to_gemini_command(std::string_view text, bool toml_form) {
  if (!toml_form) return std::string(text);
  const FrontMatter fm = parse_front_matter(text);
  toml::Writer w;
  if (auto description = front_matter_value(fm.fields, "description")) w.key("description").string(*description);
  w.key("prompt").string(replace_all(fm.body, kMarkdownArguments, kGeminiArguments));
  auto out = w.finish(toml::WriteOptions{.sort_keys = true});
  if (!out) return std::unexpected(std::move(out.error()).context("failed to encode Gemini command TOML"));
  return out;
}

Result<std::string> gemini_command_to_markdown(std::string_view text, bool toml_form) {
  if (!toml_form) return std::string(text);
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error().context("invalid Gemini command TOML"));
  const toml::Node* prompt = doc->find("prompt");
  if (!prompt || !prompt->is_string()) return fail("Gemini command has no prompt");
  std::vector<std::string> lines;
  if (const toml::Node* description = doc->find("description"); description && description->is_string())
    lines.push_back(front_matter_line("description", description->as_string()));
  return assemble_front_matter(lines, replace_all(prompt->as_string(), kGeminiArguments, kMarkdownArguments));
}

}  // namespace wendro
