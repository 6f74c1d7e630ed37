#pragma once
// The template language of agent documents and assets: "{{wendro:name}}" variable references and
// whole-line "wendro:if <condition>", "wendro:else" and "wendro:end" directives (in an HTML or a
// hash comment) that keep text on some nodes, users or tools only. Rendering, the variables a text
// uses, whether it has directives, and the reverse step that turns machine paths back into
// variable references. Pure text work.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/agent_config/applicability.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentRenderEnv {
  std::map<std::string, std::string> vars;
  std::string provider;  // the coding tool's key
  AgentOs os = AgentOs::Linux;
  std::string arch;
  std::string node_name;
  std::optional<Uuid> node_id;
  std::string user;
};

struct AgentRenderInput {
  std::string_view text;
  const AgentRenderEnv& env;
};

// The rendered text, or the error text ("line {}: {}" for a line's fault).
std::expected<std::string, std::string> render_agent_template(const AgentRenderInput& input);
// The distinct names referred to, in order of first use.
std::vector<std::string> template_variables(std::string_view text);
bool has_template_directives(std::string_view text);
// Paths (values with a separator, at least 4 characters) replaced by references, longest first;
// a value with backslashes also in its forward-slash form.
std::string templatise_paths(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace wendro::daemon::agent_config_files
