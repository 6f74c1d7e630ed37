/*
 * Reads the fenced block of actions an employee's reply may carry and decides which of them may be
 * carried out. Parsing rejects the block as a whole when it is malformed or too long, whereas
 * validation judges action by action and collects the refusals beside the accepted ones.
 * Validation looks only at the roster, the project's repository and the clock it is given, so it
 * can judge an id's form but not whether the id exists. The text around the block is handled
 * apart, as the words meant for the owner.
 */
#include "daemon/factory/company/action_block.hpp"

#include <set>

#include <fmt/format.h>

#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::string_view kMarker = "```wendro-company";

// Limits in this file count code points, not bytes, so "é" in UTF-8 is one character although it
// takes two bytes.
std::size_t chars(std::string_view s) { return text::count_code_points(s); }
bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

Result<void> text_check(std::string_view s, std::string_view label) {
  if (blank(s)) return failf("{} is empty", label);
  if (chars(s) > kMaxActionText) return failf("{} is longer than {} characters", label, kMaxActionText);
  return {};
}
// Absent text passes, but text that is present and blank is refused.
Result<void> optional_text_check(const std::optional<std::string>& s, std::string_view label) {
  return s ? text_check(std::string_view(*s), label) : Result<void>{};
}

bool title_ok(std::string_view s) { return !blank(s) && chars(s) <= 200; }

// Accepts a full UUID, 36 characters with its dashes, or a shortened form of at least 4. Only hex
// digits and dashes are allowed, so "3fa8" passes while "3fa" and "task1" do not.
bool is_short_id(std::string_view s) {
  if (s.size() < 4 || s.size() > 36) return false;
  for (char c : s)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool is_card_action(const Action& a) {
  return std::holds_alternative<Action::RefineCard>(a.v) || std::holds_alternative<Action::PromoteCard>(a.v);
}

// The repository needs exactly one slash with text on both sides: "a/b" passes, "a/", "/b" and
// "a/b/c" do not.
Result<void> check_proposal(const FactoryProjectProposal& p) {
  const std::size_t slash = p.repo.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == p.repo.size() ||
      p.repo.find('/', slash + 1) != std::string::npos)
    return failf("'{}' is not an owner/name repository", p.repo);
  if (p.cards.size() > 30) return fail("a project proposal files at most 30 cards");
  for (std::size_t i = 0; i < p.cards.size(); ++i) {
    if (blank(p.cards[i].title)) return failf("card {} of the proposal needs a title", i);
    // Dependencies are zero-based positions in this same list. Card 2 may name 0 or 1, and card 0
    // none, which rules out cycles and lets the cards be created in order.
    for (std::uint64_t dep : p.cards[i].depends_on)
      if (dep >= i) return failf("card {} of the proposal may only depend on earlier cards", i);
  }
  return {};
}

// Visitor with one overload per kind of action; an error is the refusal text for that one action.
// It holds references to the employee and the roster, so it must not outlive them.
struct Checker {
  const RosterEmployee& employee;
  const std::vector<RosterEmployee>& roster;
  std::optional<std::string_view> project_repo;
  Timestamp now;

  Result<void> operator()(const Action::Message& m) const {
    if (auto r = text_check(m.text, "message"); !r) return r;
    // Tested before the roster, which may include the sender. "*" and "owner" are addresses of
    // their own and need no roster entry.
    if (m.to == employee.id) return fail("a message to yourself");
    if (m.to == "*" || m.to == "owner") return {};
    for (const RosterEmployee& e : roster)
      if (e.id == m.to) return {};
    return failf("no colleague '{}'", m.to);
  }
  Result<void> operator()(const Action::Broadcast& b) const { return text_check(b.text, "broadcast"); }
  Result<void> operator()(const Action::AskOwner& a) const {
    if (auto r = text_check(a.question, "question"); !r) return r;
    if (a.options.size() > 6) return fail("a question with more than 6 options");
    for (const std::string& o : a.options)
      if (!title_ok(o)) return fail("an empty or overlong option");
    return optional_text_check(a.recommendation, "recommendation");
  }
  Result<void> operator()(const Action::FileTask& t) const {
    // Only the form of the two ids is checked here; a well-formed id that matches nothing still
    // passes.
    if (t.goal && !is_short_id(text::trim_unicode_space(*t.goal)))
      return failf("'{}' is not a goal id: use the id the board lists", text::trim_unicode_space(*t.goal));
    if (t.owner_answer && !is_short_id(text::trim_unicode_space(*t.owner_answer)))
      return failf("'{}' is not an answer id: use the id under Owner answers", text::trim_unicode_space(*t.owner_answer));
    if (employee.autonomy == CompanyAutonomy::Observe) return fail("your autonomy is observe: you may not file tasks");
    const std::string_view repo = text::trim_unicode_space(t.repo);
    // On a project team the repository may be left out, and if given must be the project's own,
    // letter case aside. Without a project it has to be one of the employee's repositories.
    if (project_repo) {
      if (!repo.empty() && !text::iequals_ascii(repo, *project_repo))
        return failf("tasks go to this project's board only: use \"repo\": \"{}\", not '{}'", *project_repo, repo);
    } else if (!employee_repo(employee, t.repo)) {
      return failf("'{}' is not one of your repositories", t.repo);
    }
    if (!title_ok(t.title)) return fail("a task title must be 1-200 characters");
    return text_check(t.body, "task body");
  }
  Result<void> operator()(const Action::ProposeProject& p) const {
    if (project_repo) return fail("a project team works in its own project: it cannot propose repositories");
    if (employee.autonomy == CompanyAutonomy::Observe) return fail("your autonomy is observe: you may not propose projects");
    // `like` must resolve to a repository the employee already has, and `repo` must not, because
    // work for an existing one is filed as a task instead.
    const auto like = employee_repo(employee, p.like);
    if (!like) return failf("'{}' is not one of your repositories", p.like);
    if (employee_repo(employee, p.repo)) return failf("'{}' is one of your repositories: file its tasks with file_task", p.repo);
    if (auto r = optional_text_check(p.description, "description"); !r) return r;
    // An empty title passes this loop and is refused by `check_proposal`, which names the card's
    // position. An empty body is allowed, unlike in a filed task.
    for (const FactoryProposedCard& task : p.tasks) {
      if (chars(task.title) > 200) return fail("a task title must be 1-200 characters");
      if (!task.body.empty())
        if (auto r = text_check(task.body, "task body"); !r) return r;
    }
    FactoryProjectProposal proposal;
    std::string repo(text::trim_unicode_space(p.repo));
    // A bare name takes the owner of the `like` repository: with like "acme/app", "tools" becomes
    // "acme/tools". The completed name is used only for this check; the action keeps what the
    // employee wrote.
    if (repo.find('/') == std::string::npos) repo = fmt::format("{}/{}", like->substr(0, like->find('/')), repo);
    proposal.repo = std::move(repo);
    proposal.description = p.description;
    proposal.cards = p.tasks;
    return check_proposal(proposal);
  }
  Result<void> operator()(const Action::RefineCard& c) const {
    if (!employee.backlog) return fail("you have no backlog duty: you may not change cards");
    if (auto r = check_card_id(c.card); !r) return r;
    // A title or body that is present but blank counts as a change here and is refused by the
    // checks that follow.
    if (!c.title && !c.body && c.add_labels.empty()) return failf("refine_card {} changes nothing", c.card);
    if (c.title && !title_ok(*c.title)) return fail("a card title must be 1-200 characters");
    if (auto r = optional_text_check(c.body, "card body"); !r) return r;
    if (c.add_labels.size() > 5) return fail("add at most 5 labels at once");
    // A label is at most 50 characters and may not contain a comma.
    for (const std::string& label : c.add_labels)
      if (blank(label) || chars(label) > 50 || label.find(',') != std::string::npos)
        return failf("'{}' is not a card label", label);
    return {};
  }
  Result<void> operator()(const Action::PromoteCard& c) const {
    if (!employee.backlog) return fail("you have no backlog duty: you may not move cards");
    // Refine duty allows rewriting cards but not moving them, so this mode is refused even though
    // the employee has a backlog.
    if (employee.backlog->mode == CompanyBacklogMode::Refine)
      return fail("your backlog duty is refine: the owner moves cards to Ready");
    return check_card_id(c.card);
  }
  Result<void> operator()(const Action::Remember& r) const { return text_check(r.text, "memory note"); }
  Result<void> operator()(const Action::SleepUntil& s) const {
    // The present moment itself is refused, while exactly the maximum ahead is accepted, down to
    // the nanosecond.
    if (s.at <= now) return fail("sleep_until is in the past");
    if (s.at > Timestamp(now.seconds() + kMaxSleepSeconds, now.nanos())) return fail("sleep_until is more than 7 days away");
    return {};
  }
};

std::string_view card_of(const Action& a) {
  if (const auto* r = std::get_if<Action::RefineCard>(&a.v)) return r->card;
  return std::get<Action::PromoteCard>(a.v).card;
}

}  // namespace

// Letter case and outer spaces are ignored, and a bare name matches the part after the slash:
// "App" finds "acme/app". The first match in the employee's order wins, so of "acme/app" and
// "beta/app" the earlier one is returned. The result is the spelling stored with the employee, not
// the one asked for.
std::optional<std::string> employee_repo(const RosterEmployee& e, std::string_view repo) {
  repo = text::trim_unicode_space(repo);
  for (const std::string& mine : e.repos) {
    if (text::iequals_ascii(mine, repo)) return mine;
    const std::size_t slash = mine.find('/');
    if (slash != std::string::npos && repo.find('/') == std::string_view::npos &&
        text::iequals_ascii(std::string_view(mine).substr(slash + 1), repo))
      return mine;
  }
  return std::nullopt;
}

// No marker gives an empty optional, which is different from a block with an empty list. Only the
// first block in the reply is read.
Result<std::optional<std::vector<Action>>> parse_action_block(std::string_view reply) {
  using Out = std::optional<std::vector<Action>>;
  const std::size_t at = reply.find(kMarker);
  if (at == std::string_view::npos) return Out();
  // The line must end right after the marker, with either kind of line break; anything else there,
  // even a space, is an error.
  std::size_t body = at + kMarker.size();
  if (reply.substr(body).starts_with("\r\n"))
    body += 2;
  else if (reply.substr(body).starts_with("\n"))
    body += 1;
  else
    return fail("the wendro-company block is not closed with ```");
  const std::size_t close = reply.find("```", body);
  if (close == std::string_view::npos) return fail("the wendro-company block is not closed with ```");
  const std::string_view json = text::trim_unicode_space(reply.substr(body, close - body));
  std::vector<Action> actions;
  // Both a bare array of actions and a `company_actions::Block` holding them are accepted.
  if (json.starts_with('[')) {
    auto list = rec::read_text<std::vector<Action>>(json);
    if (!list) return failf("the wendro-company block is not valid: {}", list.error().to_string());
    actions = std::move(*list);
  } else {
    auto block = rec::read_text<company_actions::Block>(json);
    if (!block) return failf("the wendro-company block is not valid: {}", block.error().to_string());
    actions = std::move(block->actions);
  }
  // Card actions have a limit of their own, so a turn spent on the backlog does not use up the
  // allowance for messages, tasks and the rest.
  std::size_t card_actions = 0;
  for (const Action& a : actions) card_actions += is_card_action(a);
  if (actions.size() - card_actions > kMaxPlainActions)
    return failf("the wendro-company block has more than {} actions", kMaxPlainActions);
  if (card_actions > kMaxCardActions) return failf("the wendro-company block has more than {} card actions", kMaxCardActions);
  return Out(std::move(actions));
}

// Keeps the accepted actions in their original order. One refusal does not affect the others, and
// each gives one text in `refusals`.
CheckedActions validate_actions(std::vector<Action> actions, const RosterEmployee& employee,
                                const std::vector<RosterEmployee>& roster, std::optional<std::string_view> project_repo,
                                Timestamp now) {
  const Checker check{employee, roster, project_repo, now};
  CheckedActions out;
  std::set<std::string> cards;
  for (Action& a : actions) {
    // Runs before the card limit, so a refused action does not use up one of the turn's cards.
    if (auto r = std::visit(check, a.v); !r) {
      out.refusals.push_back(r.error().to_string());
      continue;
    }
    if (is_card_action(a)) {
      const std::string key = text::ascii_lower(text::trim_unicode_space(card_of(a)));
      // The limit counts distinct cards, not actions. With a cap of 2, refining A, promoting A and
      // refining B all pass, and a following action on C is refused, while further ones on A or B
      // still pass. Without a backlog duty the check above has already refused the action; the 0
      // only avoids reading an absent value.
      const std::uint32_t cap = employee.backlog ? employee.backlog->max_cards : 0;
      if (!cards.contains(key)) {
        if (cards.size() >= cap) {
          out.refusals.push_back(fmt::format("card {}: you work at most {} backlog cards a turn", key, cap));
          continue;
        }
        cards.insert(key);
      }
    }
    out.accepted.push_back(std::move(a));
  }
  return out;
}

Result<void> check_card_id(std::string_view card) {
  const std::string_view id = text::trim_unicode_space(card);
  if (!is_short_id(id)) return failf("'{}' is not a card id: use the id from your brief's Backlog list", id);
  return {};
}

// Gives the owner the free text of a reply only when no action already addresses them; a
// broadcast, a question, or a message to "owner" or "*" makes it return nothing. An empty
// remainder also gives nothing.
std::optional<std::string> owner_reply_text(std::string_view reply, const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (std::holds_alternative<Action::Broadcast>(a.v) || std::holds_alternative<Action::AskOwner>(a.v)) return std::nullopt;
    if (const auto* m = std::get_if<Action::Message>(&a.v); m && (m->to == "owner" || m->to == "*")) return std::nullopt;
  }
  std::string joined;
  const std::size_t at = reply.find(kMarker);
  if (at == std::string_view::npos) {
    joined = std::string(reply);
  } else {
    // The block is cut out and the text on its two sides joined by a blank line, or by nothing if
    // one side is empty. When the block is never closed, everything from the marker on is dropped.
    const std::string_view before = text::trim_unicode_space(reply.substr(0, at));
    const std::size_t close = reply.find("```", at + kMarker.size());
    const std::string_view after =
        close == std::string_view::npos ? std::string_view() : text::trim_unicode_space(reply.substr(close + 3));
    joined = std::string(before);
    if (!before.empty() && !after.empty()) joined += "\n\n";
    joined += after;
  }
  std::string_view t = text::trim_unicode_space(joined);
  if (t.empty()) return std::nullopt;
  if (chars(t) <= kMaxActionText) return std::string(t);
  // Advances a byte offset by whole code points, so the cut never falls inside a character. 7997
  // of them plus the three dots make at most 8000; spaces left at the cut are trimmed first.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < 7997; ++n) text::next_code_point(t, pos);
  return std::string(text::trim_end_unicode_space(t.substr(0, pos))) + "...";
}

// Takes a full id or any prefix that fits a single question. The returned pointer refers into
// `asks` and is valid only while that list is unchanged.
Result<const CompanyAsk*> find_owner_answer(const std::vector<CompanyAsk>& asks, std::string_view id, Timestamp now) {
  const std::string key = text::ascii_lower(text::trim_unicode_space(id));
  std::vector<const CompanyAsk*> found;
  for (const CompanyAsk& ask : asks) {
    if (ask.id.to_string().starts_with(key)) found.push_back(&ask);
    // Two matches already prove the prefix ambiguous, so the search ends there.
    if (found.size() == 2) break;
  }
  if (found.empty()) return failf("no owner question has the id '{}'", key);
  if (found.size() > 1) return failf("'{}' matches several questions", key);
  const CompanyAsk* ask = found[0];
  if (!ask->answer || !ask->answered_at) return failf("the owner has not answered '{}' yet", key);
  // Seconds are compared first and nanoseconds only on a tie. An answer exactly `kMaxSleepSeconds`
  // old still counts, and one nanosecond more makes it too old.
  if (now.seconds() - ask->answered_at->seconds() > kMaxSleepSeconds ||
      (now.seconds() - ask->answered_at->seconds() == kMaxSleepSeconds && now.nanos() > ask->answered_at->nanos()))
    return failf("the owner answered '{}' more than 7 days ago", key);
  return ask;
}

// True if the owner is among the turn's senders, even when others are too; the match is exact,
// including letter case.
bool turn_from_owner(const CompanyTurn& turn) {
  return std::ranges::find(turn.from, std::string_view("owner")) != turn.from.end();
}

}  // namespace wendro::factory
