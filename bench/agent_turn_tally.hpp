#pragma once
// Follows one agent turn through a connection's `agent_history` messages: how many distinct
// stored entries hold the turn's marker, and whether the turn's own result has come.
//
// A message with "append" false is the agent's whole transcript again, which the daemon sends
// to a connection that fell behind its agent events. It replaces what was counted (its entries
// are the truth, appends skipped by the lag included), and the results of earlier turns in it
// do not end this one: only a result after this turn's user entry does. Entries are counted
// once by id, since appends published before the resend can reach the client after it.

#include <string>
#include <unordered_set>

#include "util/json/parser.hpp"

namespace wendro::bench::agents {

class TurnTally {
 public:
  // `user_text`: the text sent, unique among the connection's turns; `marker`: what the
  // counted lines hold (empty: none counted).
  TurnTally(std::string user_text, std::string marker) : user_text_(std::move(user_text)), marker_(std::move(marker)) {}

  // True once the turn's result has been seen.
  bool feed(const json::Value& history) {
    const auto* entries = history.find("entries");
    if (!entries || !entries->is_array()) return done_;
    if (const auto* append = history.find("append"); append && append->is_bool() && !append->as_bool()) {
      ids_.clear();
      user_seen_ = done_ = false;
    }
    for (const auto& e : entries->as_array()) {
      const auto* line = e.find("line");
      const auto* id = e.find("id");
      if (!line || !line->is_string()) continue;
      const std::string& text = line->as_string();
      if (!marker_.empty() && text.find(marker_) != std::string::npos && id && id->is_string()) ids_.insert(id->as_string());
      if (text.find("\"wendro_user\"") != std::string::npos && is_own_user_entry(text)) {
        user_seen_ = true;
        done_ = false;
      } else if (user_seen_ && text.find(R"("type":"result")") != std::string::npos) {
        done_ = true;
      }
    }
    return done_;
  }

  std::size_t seen() const { return ids_.size(); }

 private:
  bool is_own_user_entry(const std::string& line) const {
    auto v = json::parse(line);
    if (!v || !v->is_object()) return false;
    const auto* type = v->find("type");
    const auto* text = v->find("text");
    return type && type->is_string() && type->as_string() == "wendro_user" && text && text->is_string() &&
           text->as_string() == user_text_;
  }

  std::string user_text_, marker_;
  std::unordered_set<std::string> ids_;
  bool user_seen_ = false, done_ = false;
};

}  // namespace wendro::bench::agents
