/*
 * Picks single facts out of JSON replies by testing the type of each value before using it. The
 * small helpers return null, false or an empty list for a shape that does not fit, so the public
 * functions can chain lookups without failing.
 */
#include "protocol/forge/reply_selectors.hpp"

#include "util/text/ascii.hpp"

namespace wendro {
namespace {

// The member `key` of an object; null for anything else or a missing key.
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

bool is_text(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }

std::vector<std::string> texts_of(const json::Value& nodes, std::string_view key, std::size_t limit) {
  std::vector<std::string> out;
  if (!nodes.is_array()) return out;
  for (const json::Value& node : nodes.as_array()) {
    // The limit counts collected texts, not visited nodes: with a limit of 2, a null node followed
    // by three named ones still gives two names.
    if (out.size() >= limit) break;
    const json::Value* text = member(node, key);
    if (text && text->is_string()) out.push_back(text->as_string());
  }
  return out;
}

}  // namespace

PrBuildOutcome pr_build_outcome(const json::Value& reply, std::string_view source_commit) {
  PrBuildOutcome out;
  const json::Value* builds = member(reply, "value");
  if (!builds || !builds->is_array()) return out;
  bool selected = false;
  bool pending = false;
  for (const json::Value& build : builds->as_array()) {
    // "pr.sourceSha" is one key with a dot in it, not a path.
    const json::Value* trigger = member(build, "triggerInfo");
    const json::Value* sha = trigger ? member(*trigger, "pr.sourceSha") : nullptr;
    if (!sha || !sha->is_string() || !text::iequals_ascii(sha->as_string(), source_commit)) continue;
    selected = true;
    // A build that is not completed has no result to judge yet, so it only marks the outcome as
    // pending.
    if (!is_text(member(build, "status"), "completed")) {
      pending = true;
      continue;
    }
    if (is_text(member(build, "result"), "succeeded")) continue;
    if (const json::Value* id = member(build, "id"); id && id->is_unsigned())
      out.failed_build_ids.push_back(id->as_unsigned());
  }
  // No build matched the commit, so the state stays NoBuilds.
  if (!selected) return out;
  // Pending outranks failed: with build 7 completed as "failed" and another still running, the
  // state is Pending while `failed_build_ids` already holds 7.
  out.state = pending                            ? PrBuildOutcome::State::Pending
              : !out.failed_build_ids.empty() ? PrBuildOutcome::State::Failed
                                                 : PrBuildOutcome::State::Succeeded;
  return out;
}

std::vector<std::uint64_t> failed_workflow_run_ids(const json::Value& runs) {
  std::vector<std::uint64_t> out;
  if (!runs.is_array()) return out;
  for (const json::Value& run : runs.as_array()) {
    const json::Value* id = member(run, "id");
    if (is_text(member(run, "conclusion"), "failure") && id && id->is_unsigned()) out.push_back(id->as_unsigned());
  }
  return out;
}

std::vector<std::string> label_names(const json::Value& nodes, std::size_t limit) {
  return texts_of(nodes, "name", limit);
}

std::vector<std::string> assignee_logins(const json::Value& nodes, std::size_t limit) {
  return texts_of(nodes, "login", limit);
}

}  // namespace wendro
