// `wendro report` on this side of the daemon: where the body comes from, what is printed, and
// the record and filter the parsed command line gives.

#include <gtest/gtest.h>

#include <fstream>

#include "client/mcp/report/command.hpp"
#include "tests/client/cli/cli_fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client::mcp {
namespace {

// The same reader is passed to the calls that take an option or a file, so its counter shows
// whether standard input was touched when it should not be.
TEST(ReportBody, TakenFromTheOptionThenTheFileThenStandardInput) {
  platform::testing::TempDir dir;
  const auto file = (dir.path() / "body.md");
  std::ofstream(file) << "from file";
  const auto bad = (dir.path() / "bad.md");
  // The bytes FF and FE never occur in valid UTF-8, so this file can be opened but not accepted as
  // a body.
  std::ofstream(bad, std::ios::binary) << "\xff\xfe";
  int stdin_reads = 0;
  StdinReader in = [&]() -> Result<std::string> {
    ++stdin_reads;
    return std::string("from stdin");
  };
  EXPECT_EQ(*read_report_body("given", file.string(), in), "given");
  // No source at all is a success without a value, which is different from a failed read and from
  // an empty body.
  EXPECT_EQ(*read_report_body(std::nullopt, std::nullopt, in), std::nullopt);
  EXPECT_EQ(*read_report_body(std::nullopt, file.string(), in), "from file");
  EXPECT_EQ(*read_report_body(std::nullopt, "-", in), "from stdin");
  // Four bodies were asked for and only "-" read standard input. Reading it in the other cases
  // could block a command that was given its body another way.
  EXPECT_EQ(stdin_reads, 1);
  // Bad content and a missing file share the same outermost message, which names the path; the
  // particular cause comes further down the chain.
  for (const auto& path : {bad, (dir.path() / "missing.md")}) {
    auto refused = read_report_body(std::nullopt, path.string(), in);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain().front(), "reading " + path.string());
  }
  // An error from standard input is passed on as it is, without a "reading" line before it.
  StdinReader not_utf8 = []() -> Result<std::string> { return fail("standard input is not valid UTF-8"); };
  EXPECT_EQ(read_report_body(std::nullopt, "-", not_utf8).error().to_string(), "standard input is not valid UTF-8");
}

TEST(ReportPrint, AttachmentCountIsSingularOnlyForOne) {
  platform::testing::TempDir dir;
  Report r;
  r.id = *Uuid::parse("01234567-89ab-cdef-0123-456789abcdef");
  for (std::size_t n : {0u, 1u, 2u}) {
    // Blank attachments are enough, as only their number is printed. Zero takes the plural.
    r.attachments.resize(n);
    const auto path = dir.path() / ("out" + std::to_string(n));
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(print_report_result(r, false, Console{.out = out}));
    // Closing flushes the buffered line; reading the file before that could find it empty.
    std::fclose(out);
    std::ifstream in(path);
    std::string line((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(line, "report 01234567-89ab-cdef-0123-456789abcdef (" + std::to_string(n) +
                        (n == 1 ? " attachment)\n" : " attachments)\n"));
  }
}

TEST(ReportRecord, FromTheParsedCommandLine) {
  // Runs the line through the real command line parser and then the record reader, so the option
  // names and defaults are tested too. The line must be one that parses, as both results are
  // dereferenced.
  auto record_of = [](const std::string& line) {
    auto parsed = cli::testing::parse(cli::testing::split_words(line));
    auto* command = std::get_if<cli::CommandLine>(&parsed);
    EXPECT_TRUE(command) << line;
    auto record = read_report_command(command->command);
    EXPECT_TRUE(record) << line;
    return *record;
  };
  // std::get throws if the line gave another subcommand, which fails the test. A repeated -l adds
  // to the levels in the order given.
  auto ls = std::get<ReportCommand::Ls>(record_of("report ls -l error -l warning --unread --archived").v);
  ReportFilter filter = report_ls_filter(ls);
  EXPECT_EQ(filter.levels, (std::vector<ReportLevel>{ReportLevel::Error, ReportLevel::Warning}));
  EXPECT_TRUE(filter.unread_only);
  EXPECT_TRUE(filter.archived);
  EXPECT_FALSE(filter.node_id);
  // The default without --limit. The limit is read from the command and not from the filter.
  EXPECT_EQ(ls.limit, 20u);
  auto post = std::get<ReportCommand::Post>(
      record_of("report post -t T --agent-provider codex --tag a --tag b --project 01234567-89ab-cdef-0123-456789abcdef").v);
  // A post without -l gets the level Info.
  EXPECT_EQ(post.level, ReportLevel::Info);
  EXPECT_EQ(post.agent_provider, AgentProvider::Codex);
  EXPECT_EQ(post.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(post.project);
  EXPECT_FALSE(post.task);
  // Only the level is given, and the title stays unset instead of becoming empty, so an update can
  // tell "not given" from "clear it".
  auto update = std::get<ReportCommand::Update>(record_of("report update 01234567-89ab-cdef-0123-456789abcdef -l error").v);
  EXPECT_EQ(update.level, ReportLevel::Error);
  EXPECT_FALSE(update.title);
  EXPECT_TRUE(update.tags.empty());  // no --tag: the tags stay as they are
}

// Command lines the parser refuses before any connection is made; `report` alone prints its
// help and runs nothing.
TEST(ReportRecord, RefusedCommandLines) {
  const std::string id = "01234567-89ab-cdef-0123-456789abcdef";
  // Each line is close to a valid one. Levels are case-sensitive: "Warning" is refused although
  // "warning" is accepted above. 4294967296 is 2^32, one more than an unsigned 32-bit number can
  // hold. A body and a body file exclude each other, even when the file is "-".
  const std::string refused[] = {
      "report post",
      "report post -t Build --body x --body-file notes.md",
      "report post -t Build -l Warning",
      "report post -t Build --agent-provider opencode",
      "report post -t Build --task 12",
      "report update",
      "report update " + id + " --body x --body-file -",
      "report attach " + id,
      "report attach not-a-uuid a.png",
      "report ls --limit -1",
      "report ls --limit 4294967296",
      "report mcp extra",
  };
  for (const auto& line : refused) {
    auto parsed = cli::testing::parse(cli::testing::split_words(line));
    const auto* exit = std::get_if<cli::ParseExit>(&parsed);
    ASSERT_TRUE(exit) << line << " was accepted";
    // A non-zero status tells a refusal from a request for help, which also ends in a ParseExit.
    EXPECT_NE(exit->status, 0) << line;
  }
  auto alone = cli::testing::parse(cli::testing::split_words("report"));
  const auto* help = std::get_if<cli::ParseExit>(&alone);
  ASSERT_TRUE(help);
  EXPECT_NE(help->text.find("Usage: wendro report <COMMAND>"), std::string::npos) << help->text;
}

}  // namespace
}  // namespace wendro::client::mcp
