/*
 * Turns factory cards into JSON rows for the card tools and reads the arguments and identity those
 * tools share. factory_card_row does the main work: from a card and the board's cards it finds
 * what the card still waits for, whether work on it could start, and which optional keys apply. It
 * needs the full card list, since dependencies and the goal are looked up in it. Card tools pick
 * keys such as startable and stages out of the finished row by name, so renaming one breaks them.
 */
#include <fmt/format.h>

#include "client/factory/board_view.hpp"
#include "client/factory/references.hpp"
#include "client/mcp/factory/card_tools.hpp"
#include "client/mcp/factory/readers.hpp"
#include "client/session_env.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::size_t kBriefLimit = 160;

const FactoryCard* card_by_id(const std::vector<FactoryCard>& cards, const Uuid& id) {
  for (const auto& c : cards)
    if (c.id == id) return &c;
  return nullptr;
}

// Returns the first non-blank line of the body, trimmed and cut after kBriefLimit characters. For
// "\n\n  Fix login\nmore" the result is "Fix login"; a body of blank lines gives an empty string.
std::string brief_of(const std::string& body) {
  std::string_view rest = body;
  while (!rest.empty() || body.empty()) {
    const auto nl = rest.find('\n');
    const auto line = text::trim_space(rest.substr(0, nl));
    if (!line.empty()) {
      std::size_t count = 0, at = 0;
      // Each round takes one lead byte and the continuation bytes (10xxxxxx) that follow, so the
      // limit counts UTF-8 characters and the cut never falls inside one. A line of 160 characters
      // comes back whole; one of 161 gets its first 160 and three dots.
      for (; at < line.size() && count < kBriefLimit; ++count) {
        ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
      }
      return at < line.size() ? std::string(line.substr(0, at)) + "..." : std::string(line);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "";
}

}  // namespace

// AGENT_ID wins when both variables give an id. With neither, the call counts as made by the
// owner.
FactoryHolder read_holder_identity() {
  FactoryHolder holder;
  if (auto agent = uuid_from_env("AGENT_ID")) holder.v = FactoryHolder::Agent{.agent_id = *agent};
  else if (auto session = uuid_from_env("SESSION_ID")) holder.v = FactoryHolder::Session{.session_id = *session};
  else holder.v = FactoryHolder::Owner{};
  return holder;
}

// One unknown word fails the whole call. Naming a field twice changes nothing, and an empty list
// leaves the flags at their defaults.
Result<CardFieldFlags> read_card_fields(const json::Value& arguments) {
  CardFieldFlags fields;
  auto words = factory_args::text_list_arg(arguments, "fields");
  if (!words) return std::unexpected(std::move(words.error()));
  for (const auto& w : *words) {
    if (w == "brief") fields.brief = true;
    else if (w == "checklist") fields.checklist = true;
    else if (w == "acceptance") fields.acceptance = true;
    else return failf("unknown field {}: use brief, checklist or acceptance", w);
  }
  return fields;
}

json::Value checklist_item_row(const FactoryCheckItem& item) {
  return json::Value(json::Object{{"done", json::Value(item.done)}, {"text", json::Value(item.text)}});
}

json::Value factory_card_row(const FactoryCard& card, const std::vector<FactoryCard>& cards, CardFieldFlags fields) {
  json::Object o;
  json::Array waiting;
  // A dependency blocks unless it is Done or removed. One whose id is not in cards also blocks and
  // is listed with null column and title. With A Done, B in Review and C not found, waiting_on
  // holds B and C.
  for (const auto& id : card.depends_on) {
    const FactoryCard* dep = card_by_id(cards, id);
    if (!dep)
      waiting.emplace_back(json::Object{{"column", json::Value()}, {"id", json::Value(id.to_string())}, {"title", json::Value()}});
    else if (!dep->removed && dep->column != FactoryColumn::Done)
      waiting.emplace_back(json::Object{{"column", json::Value(factory::card_column_name(dep->column))},
                                        {"id", json::Value(id.to_string())},
                                        {"title", json::Value(dep->title)}});
  }
  // waiting is moved into the row further down, so this has to be computed first. A card outside
  // Backlog and Ready, held or claimed is not startable even with nothing to wait for.
  const bool startable = (card.column == FactoryColumn::Backlog || card.column == FactoryColumn::Ready) && !card.hold &&
                         !card.claimed_by && waiting.empty();
  o.push_back({"id", json::Value(card.id.to_string())});
  o.push_back({"title", json::Value(card.title)});
  o.push_back({"column", json::Value(factory::card_column_name(card.column))});
  o.push_back({"brief", json::Value(fields.brief ? card.body : brief_of(card.body))});
  o.push_back({"waiting_on", json::Value(std::move(waiting))});
  o.push_back({"startable", json::Value(startable)});
  if (!card.labels.empty()) {
    json::Array labels;
    for (const auto& l : card.labels) labels.emplace_back(l);
    o.push_back({"labels", json::Value(std::move(labels))});
  }
  // A card with a parent points to its goal; the title is left out if the goal is not among cards.
  // A card without a parent gets the summary of its parts instead.
  if (card.parent_id) {
    json::Object goal{{"id", json::Value(card.parent_id->to_string())}};
    if (const FactoryCard* parent = card_by_id(cards, *card.parent_id)) goal.push_back({"title", json::Value(parent->title)});
    o.push_back({"goal", json::Value(std::move(goal))});
    if (factory::is_owner_step(card)) o.push_back({"owner_step", json::Value(true)});
  } else {
    const auto summary = factory::card_summary(card, cards);
    if (summary.parts) o.push_back({"parts", json::Value(*summary.parts)});
    if (summary.needs_you) o.push_back({"needs_you", json::Value(std::uint64_t{*summary.needs_you})});
    if (summary.tier) o.push_back({"tier", json::Value(factory::tier_text(*summary.tier))});
    if (!card.acceptance.empty()) o.push_back({"checks", json::Value(std::uint64_t{card.acceptance.size()})});
  }
  if (card.hold || card.claimed_by) o.push_back({"taken", json::Value(true)});
  if (!card.stages.empty()) o.push_back({"stages", json::Value(factory::stage_overrides_text(card.stages))});
  if (card.step_script)
    o.push_back({"step_script", json::Value(json::Object{{"script", json::Value(card.step_script->script)},
                                                         {"sha256", json::Value(card.step_script->sha256)}})});
  // Two finished items of five give "2/5", as adding a bool counts 1 for true.
  if (!card.checklist.empty()) {
    std::size_t done = 0;
    for (const auto& item : card.checklist) done += item.done;
    o.push_back({"checklist_done", json::Value(fmt::format("{}/{}", done, card.checklist.size()))});
  }
  if (card.note && !text::trim_space(*card.note).empty()) o.push_back({"note", json::Value(*card.note)});
  if (fields.checklist) {
    json::Array items;
    for (const auto& item : card.checklist) items.push_back(checklist_item_row(item));
    o.push_back({"checklist", json::Value(std::move(items))});
  }
  if (fields.acceptance) {
    json::Array checks;
    for (const auto& check : card.acceptance) checks.push_back(rec::to_value(check));
    o.push_back({"acceptance", json::Value(std::move(checks))});
  }
  return json::Value(std::move(o));
}

}  // namespace wendro::client::mcp
