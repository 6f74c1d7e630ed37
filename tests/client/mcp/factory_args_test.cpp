// The factory tools' argument readers: what each accepts, in what order it refuses, and the
// exact refusal, before anything reaches the daemon.

#include <gtest/gtest.h>

#include "client/factory/card_edit.hpp"
#include "client/factory/owner_steps.hpp"
#include "client/mcp/factory/card_tools.hpp"
#include "client/mcp/factory/readers.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// Feeds JSON arguments and card data to the readers behind the factory tools and compares the
// resulting edit, checklist operation or request, or the exact refusal text. Stage ids, card
// edits, checklist operations and owner steps are each tried with accepted and refused input. The
// helper here dereferences the parse result unchecked, so malformed arguments in these tables must
// still be valid JSON.
json::Value args(std::string_view text) { return *json::parse(text); }

TEST(FactoryToolArgs, StageIds) {
  struct Case {
    const char* text;
    const char* want;  // the id, or "" for a refusal
  };
  // Surrounding spaces are trimmed before the id is judged. Upper case is refused, not folded, and
  // a digit or hyphen may appear later in an id but not as its first character.
  const Case cases[] = {{"  review ", "review"}, {"security-scan", "security-scan"}, {"Review", ""},
                        {"1scan", ""},           {"-scan", ""},                    {"", ""}};
  for (const auto& c : cases) {
    auto id = factory::parse_stage_id(c.text);
    EXPECT_EQ(id ? *id : "", c.want) << c.text;
  }
  // These two lines pin the upper length limit from both sides: 41 letters fail and 40 pass.
  EXPECT_FALSE(factory::parse_stage_id(std::string(41, 'a')));
  EXPECT_TRUE(factory::parse_stage_id(std::string(40, 'a')));
  EXPECT_EQ(factory::parse_stage_id("Review").error().to_string(),
            "'Review' is not a stage: use a built-in stage (plan, evidence, check, test, review, ci, holdouts) or a "
            "custom stage id of 1-40 lowercase letters, digits and -, starting with a letter");
}

TEST(FactoryToolArgs, CardEditArguments) {
  // The stages are written with "review" before "deploy" so that the order checked below cannot
  // come from the input. The padded card and check text are trimmed, and the blank verify ends up
  // as no value.
  auto read = read_card_edit_args(args(R"({"card": " a1b2 ", "title": "", "stages": {"review": "off", "deploy": "on"},
                                           "add_checks": [{"text": " builds ", "verify": "  "}]})"));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->first, "a1b2");
  EXPECT_EQ(read->second.title, "");  // an empty title counts as given
  ASSERT_EQ(read->second.stages.size(), 2u);
  EXPECT_EQ(read->second.stages[0].first, "deploy");  // by stage id
  ASSERT_EQ(read->second.add_checks.size(), 1u);
  EXPECT_EQ(read->second.add_checks[0].text, "builds");
  EXPECT_EQ(read->second.add_checks[0].verify, std::nullopt);

  struct Case {
    const char* arguments;
    const char* error;
  };
  // A missing card and a card of the wrong type have different messages. A check that is a bare
  // string is reported like an object without a text, while a text of the wrong type gets the type
  // error. For stages, the container, the type of each mode and the mode's spelling are refused
  // separately.
  const Case refusals[] = {
      {R"({"title": "x"})", "card is required"},
      {R"({"card": 7})", "card must be a string"},
      {R"({"card": "a1b2", "add_labels": "x"})", "add_labels must be a list of strings"},
      {R"({"card": "a1b2", "add_checks": {}})", "add_checks must be a list of {text, verify} objects"},
      {R"({"card": "a1b2", "add_checks": [{"verify": "make"}]})", "each check needs a text"},
      {R"({"card": "a1b2", "add_checks": ["x"]})", "each check needs a text"},
      {R"({"card": "a1b2", "add_checks": [{"text": 3}]})", "text must be a string"},
      {R"({"card": "a1b2", "stages": []})", "stages must be an object of stage id to \"auto\", \"on\" or \"off\""},
      {R"({"card": "a1b2", "stages": {"review": true}})", "stages.review must be \"auto\", \"on\" or \"off\""},
      {R"({"card": "a1b2", "stages": {"review": "sometimes"}})", "'sometimes' is not a stage mode: use auto, on or off"},
  };
  for (const auto& c : refusals) {
    auto refused = read_card_edit_args(args(c.arguments));
    // The assertion ends the test on an unexpected success, because error() may not be read from a
    // result that holds a value.
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(refused.error().to_string(), c.error) << c.arguments;
  }
}

TEST(FactoryToolArgs, ChecklistOperations) {
  // The two ids share "aaaa" and differ at the fifth character, which lets the table try both an
  // ambiguous prefix and a unique one.
  const std::vector<FactoryCheckItem> items = {
      {.id = *Uuid::parse("aaaa1111-0000-4000-8000-000000000001"), .text = "write tests"},
      {.id = *Uuid::parse("aaaa2222-0000-4000-8000-000000000002"), .text = "docs"},
  };
  struct Case {
    const char* arguments;
    const char* want;  // "add:<text>", "set:<id prefix>:<done>", "remove:<id prefix>", or the error
  };
  // An item can be named by its text or by an id prefix in either letter case. "aaaa1" fits the
  // first item alone, and "aaaa" fits both and is refused as ambiguous. "aaa" also begins both ids
  // but counts as not found, so three characters are too few for a prefix. A blank add counts as
  // not given, which leaves no operation at all.
  const Case cases[] = {
      {R"({"add": "  new item "})", "add:new item"},
      {R"({"check": "write tests"})", "set:aaaa1111:1"},
      {R"({"uncheck": "AAAA2222"})", "set:aaaa2222:0"},
      {R"({"remove": "aaaa1"})", "remove:aaaa1111"},
      {R"({"remove": "aaaa"})", "\"aaaa\" names more than one checklist item; pass its id"},
      {R"({"check": "aaa"})", "no checklist item \"aaa\" on this card"},
      {R"({"check": "docs", "add": "x"})", "pass exactly one of add, check, uncheck or remove"},
      {R"({"add": "  "})", "pass exactly one of add, check, uncheck or remove"},
      {R"({"add": 1})", "add must be a string"},
  };
  for (const auto& c : cases) {
    auto op = read_checklist_op(args(c.arguments), items);
    std::string got;
    // The variant is flattened to one string for comparison with the table. The last branch uses
    // std::get, which throws if the operation is not a Remove.
    if (!op) got = op.error().to_string();
    else if (const auto* add = std::get_if<FactoryChecklistOp::Add>(&op->v)) got = "add:" + add->text;
    else if (const auto* set = std::get_if<FactoryChecklistOp::Set>(&op->v))
      got = "set:" + set->id.to_string().substr(0, 8) + ":" + (set->done ? "1" : "0");
    else got = "remove:" + std::get<FactoryChecklistOp::Remove>(op->v).id.to_string().substr(0, 8);
    EXPECT_EQ(got, c.want) << c.arguments;
  }
}

TEST(FactoryToolArgs, OwnerStepRequest) {
  const std::string digest(64, 'a');
  FactoryCard step{.id = *Uuid::parse("cccc0000-0000-4000-8000-000000000003"), .labels = {"owner-step"}};
  step.step_script = FactoryStepScript{.script = "make deploy", .sha256 = digest};
  // The digest goes in padded and in upper case, and the request must carry the card's own
  // lower-case form.
  auto run = factory::build_run_step_request(step, "  " + std::string(64, 'A') + "\n", "r1");
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->get<client_message::RunFactoryStep>()->script_sha256, digest);

  struct Case {
    std::string sha;
    std::string error;
  };
  // The first two fail on form, one being a character short and the other using "g", which is no
  // hex digit. The third is well formed but differs from the card's digest, so its message quotes
  // the digest the card holds.
  const Case refusals[] = {
      {std::string(63, 'a'), "script_sha256 must be the 64-character sha256 listed with the card's step_script"},
      {std::string(64, 'g'), "script_sha256 must be the 64-character sha256 listed with the card's step_script"},
      {std::string(64, 'b'), "script_sha256 does not match the card's step_script (sha256 " + std::string(64, 'a') +
                                 "); read the script again"},
  };
  for (const auto& c : refusals) {
    auto refused = factory::build_run_step_request(step, c.sha, "r1");
    ASSERT_FALSE(refused) << c.sha;
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  // The command's approval is the tool's call, the digest as the owner read it.
  const auto call = factory::run_step_call(step, digest);
  EXPECT_EQ(call.tool, "wendro_factory_run_step");
  EXPECT_EQ(json::to_compact(call.arguments), R"({"card":"cccc0000-0000-4000-8000-000000000003","script_sha256":")" + digest + "\"}");
  // The script and its matching digest are still on the card, so the refusal comes from the
  // missing "owner-step" label alone.
  step.labels.clear();
  EXPECT_EQ(factory::build_run_step_request(step, digest, "r1").error().to_string(),
            "card cccc0000-0000-4000-8000-000000000003 is not an owner step");
}

}  // namespace
}  // namespace wendro::client::mcp
