/*
 * Writes action cards as JSON lines and folds a transcript back into card states. The readers pass
 * each line through read_line, which rejects whatever is not a JSON object with a text "type", so
 * card lines may be mixed with other output. parse_assistant_action joins proposals and results by
 * id; build_action_card_note combines those records with the position of the last "wendro_user"
 * line to choose what to report. Nothing is kept between calls, and the lines must come oldest
 * first.
 */
#include "protocol/assistant/action_cards.hpp"

#include <algorithm>
#include <set>

#include "protocol/assistant/view_block.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {

namespace {

std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A line's object with its "type" and its id, when it is a card line.
struct CardLine {
  std::string type;
  std::optional<Uuid> id;
  json::Value object;
};

std::optional<CardLine> read_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto type = text_at(*parsed, "type");
  if (!type) return std::nullopt;
  // text_at returned a copy, so `type` outlives the move; from here on the object is read through
  // `out`.
  CardLine out{*type, std::nullopt, std::move(*parsed)};
  // A missing or malformed id still gives a line, because build_action_card_note finds
  // "wendro_user" lines by type alone.
  if (auto id = text_at(out.object, "id"))
    if (auto uuid = Uuid::parse(*id)) out.id = *uuid;
  return out;
}

}  // namespace

std::string assistant_proposal_line(const AssistantAction& action, const Uuid& id, std::string_view summary,
                                    std::int64_t at_ms) {
  json::Object line;
  line.push_back(json::Member{"action", rec::to_value(action)});
  line.push_back(json::Member{"at", json::Value(at_ms)});
  line.push_back(json::Member{"id", json::Value(id.to_string())});
  line.push_back(json::Member{"summary", json::Value(std::string(summary))});
  line.push_back(json::Member{"type", json::Value("wendro_action")});
  return json::to_canonical(json::Value(std::move(line)));
}

std::string assistant_result_line(const Uuid& id, const AssistantActionOutcome& outcome, std::int64_t at_ms) {
  json::Object line;
  line.push_back(json::Member{"at", json::Value(at_ms)});
  // The key is written even without a detail; text_at reads the null back as no detail.
  line.push_back(json::Member{"detail", outcome.detail ? json::Value(ellipsize_chars(*outcome.detail, 1000)) : json::Value()});
  line.push_back(json::Member{"id", json::Value(id.to_string())});
  line.push_back(json::Member{"status", json::Value(std::string(rec::enum_name(outcome.status)))});
  line.push_back(json::Member{"type", json::Value("wendro_action_result")});
  return json::to_canonical(json::Value(std::move(line)));
}

std::vector<AssistantActionRecord> parse_assistant_action(const std::vector<std::string>& lines) {
  std::vector<AssistantActionRecord> out;
  for (const auto& text : lines) {
    auto line = read_line(text);
    if (!line || !line->id) continue;
    if (line->type == "wendro_action") {
      AssistantActionRecord record;
      record.id = *line->id;
      const json::Value* action = line->object.find("action");
      // The kind is the tag inside the nested action; the line's own "type" just marks it as a
      // proposal.
      record.kind = (action ? text_at(*action, "type") : std::nullopt).value_or("action");
      record.summary = text_at(line->object, "summary").value_or("");
      out.push_back(std::move(record));
    } else if (line->type == "wendro_action_result") {
      auto found = std::find_if(out.begin(), out.end(), [&](const AssistantActionRecord& r) { return r.id == *line->id; });
      if (found == out.end()) continue;
      // A record without a status is pending, so a result with no readable status gets "unknown"
      // to stop the card from waiting.
      found->status = text_at(line->object, "status").value_or("unknown");
      found->detail = text_at(line->object, "detail");
    }
  }
  return out;
}

std::optional<std::string> build_action_card_note(const std::vector<std::string>& lines) {
  // Stays 0 when there is no user line, so that every result in the transcript counts as new.
  std::size_t boundary = 0;
  for (std::size_t i = lines.size(); i-- > 0;) {
    auto line = read_line(lines[i]);
    if (line && line->type == "wendro_user") {
      boundary = i + 1;
      break;
    }
  }
  std::set<Uuid> resolved_since;
  for (std::size_t i = boundary; i < lines.size(); ++i) {
    auto line = read_line(lines[i]);
    if (line && line->type == "wendro_action_result" && line->id) resolved_since.insert(*line->id);
  }
  const auto records = parse_assistant_action(lines);
  std::set<Uuid> waiting;
  // Counts pending cards from the newest back: with seven of them, the two oldest go unmentioned.
  // The notes below still come out in proposal order.
  for (auto it = records.rbegin(); it != records.rend() && waiting.size() < 5; ++it)
    if (!it->status) waiting.insert(it->id);
  std::vector<std::string> notes;
  for (const auto& r : records) {
    const std::string card = "- " + r.kind + " \"" + clean_view_text(r.summary, 120) + "\"";
    // A card resolved before the last user line fits neither branch and gets no note.
    if (r.status && resolved_since.contains(r.id)) {
      std::string note = card + " was " + *r.status;
      if (r.detail) note += ": " + clean_view_text(*r.detail, 300);
      notes.push_back(std::move(note));
    } else if (!r.status && waiting.contains(r.id)) {
      notes.push_back(card + " is still waiting for the user");
    }
  }
  if (notes.empty()) return std::nullopt;
  std::string out = "Action cards:";
  for (const auto& n : notes) out += "\n" + n;
  return out;
}

}  // namespace wendro
