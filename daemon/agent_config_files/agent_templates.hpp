#pragma once
// The template language of agent documents and assets: "{{wendro:name}}" variables and
// whole-line "wendro:if <condition>" / "wendro:else" / "wendro:end" blocks (in an HTML or a hash
// comment) that keep text only on some nodes, users or tools. Rendering turns a template into the
// text written for one tool on one node; the reverse turns a file's machine-specific paths back
// into variable references. Pure text work.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent_config_files {

enum class TemplateOs { Linux, Windows, MacOs };

struct AgentRenderEnv {
  std::map<std::string, std::string> vars;  // built-in names already over user variables
  std::string provider;                     // the tool key: "claude", "codex", ...
  TemplateOs os = TemplateOs::Linux;
  std::string arch;
  std::string node_name;
  std::optional<Uuid> node_id;
  std::string user;
};

struct AgentRenderInput {
  std::string_view text;
  const AgentRenderEnv& env;
};

// The text for the environment, or the first error ("line {}: {}", or "wendro:if block is
// missing its wendro:end").
Result<std::string> render_agent_template(const AgentRenderInput& input);
// The distinct variable names the text refers to, in order of first appearance.
std::vector<std::string> template_variables(std::string_view text);
// Whether any line is a directive line.
bool has_template_directives(std::string_view text);
// Path values (a separator and at least 4 characters) replaced by their variable, longest first;
// a value with backslashes also in its forward-slash form.
std::string templatise_paths(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace wendro::daemon::agent_config_files
