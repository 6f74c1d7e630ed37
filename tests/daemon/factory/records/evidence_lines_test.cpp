// The evidence an agent names in its reply, and the file names the factory takes.

#include <gtest/gtest.h>

#include "daemon/factory/answers/evidence_lines.hpp"

namespace wendro::factory {
namespace {

// An agent's reply is searched for lines that name evidence, and each gives a file name and an
// optional caption. A separate check then decides whether a name may be taken and whether it is an
// image or a video. Reading is lenient about list marks, bold marks, backticks and folders, and it
// does not judge names: the last line gives one that no file type fits.
TEST(EvidenceLines, LinesOfAReply) {
  const auto requests = read_evidence_lines(
      "Done.\n- Evidence: `shots/login.png` - the new login form**\n  * Evidence: C:\\tmp\\run.webm\r\nEvidence: \nNo Evidence: x\n"
      "Evidence: " + std::string(400, 'c') + ".png - " + std::string(400, 'k') + "\n**Evidence: ` shots/home.png ` - home** \n"
      "Evidence: - only a caption");
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].name, "login.png");
  EXPECT_EQ(requests[0].caption, "the new login form");
  EXPECT_EQ(requests[1].name, "run.webm");
  EXPECT_EQ(requests[1].caption, "");
  // The 400 characters of the caption are cut to 300.
  EXPECT_EQ(requests[2].caption.size(), 300u);
  // In bold marks, with spaces inside the backticks.
  EXPECT_EQ(requests[3].name, "home.png");
  EXPECT_EQ(requests[3].caption, "home");
  // The text is trimmed before it is split: a leading "- " is part of the name.
  EXPECT_EQ(requests[4].name, "- only a caption");
}

TEST(EvidenceLines, NamesTaken) {
  struct Case {
    std::string name;
    std::optional<FactoryEvidenceKind> kind;
    std::string refusal;
  };
  const std::string plain = "not a plain file name", kinds = "not a png, jpg, webp, gif, mp4 or webm file";
  // The extension is compared without regard to case, and the last one decides. The longest name
  // taken has 120 characters: 116 + 4 passes, 117 + 4 does not. The string with a NUL needs its
  // explicit length, or it would end after "a". An empty name is refused for its kind, not its
  // form.
  const Case cases[] = {{"a.png", FactoryEvidenceKind::Image, ""},     {"A.JPG", FactoryEvidenceKind::Image, ""},
                        {"v.webm", FactoryEvidenceKind::Video, ""},    {"clip.mov", std::nullopt, kinds},
                        {".hidden.png", std::nullopt, plain},          {"a/b.png", std::nullopt, plain},
                        {std::string("a\0.png", 6), std::nullopt, plain}, {std::string(117, 'n') + ".png", std::nullopt, plain},
                        {std::string(116, 'n') + ".png", FactoryEvidenceKind::Image, ""},
                        {"", std::nullopt, kinds},                     {"shot.jpeg", FactoryEvidenceKind::Image, ""},
                        {"clip.WebM", FactoryEvidenceKind::Video, ""}, {"notes.tar.gz", std::nullopt, kinds}};
  for (const auto& c : cases) {
    auto kind = check_evidence_name(c.name);
    if (c.kind) EXPECT_EQ(kind.value_or(FactoryEvidenceKind::Video), *c.kind) << c.name;
    else EXPECT_EQ(kind ? std::string("taken") : kind.error().to_string(), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace wendro::factory
