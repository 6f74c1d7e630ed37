#pragma once
// The guide for AI assistants that drive Wendro from a shell: an introduction and seven topic
// documents, constant texts of the program. `wendro guide [TOPIC]` prints them and the
// `wendro_guide` tool returns them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client {

enum class GuideTopic { setup, sessions, teams, tasks, reports, projects, mcp, all };

struct GuideTopicValue {
  GuideTopic topic;
  std::string_view name;
  std::string_view help;
};

// The eight topics in order: what the command line shows and matches for TOPIC.
const std::array<GuideTopicValue, 8>& guide_topics();
// The name and help text of one topic.
const GuideTopicValue& guide_topic_possible_value(GuideTopic topic);
// The topic of exactly this name (the command line), or of this name in any ASCII case.
std::optional<GuideTopic> guide_topic_named(std::string_view name, bool ignore_ascii_case = false);

// No topic: the introduction; one topic: its document; `all`: the introduction and the seven
// documents joined by "\n---\n\n". Always a fresh copy.
std::string guide_text(std::optional<GuideTopic> topic);

// The `wendro_guide` tool: a missing, non-string or blank "topic" gives the introduction; a
// trimmed topic that names none fails with "unknown guide topic '<topic>'".
Result<std::string> guide_tool(const json::Value& arguments);

}  // namespace wendro::client
