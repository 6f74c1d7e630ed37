// Releasing the mappings of code and read-only data: the pages chosen from an object's program
// headers (never one the loader writes), and a release in this process that leaves what was
// written or relocated intact while the code it dropped goes on running.
#include "util/platform/mapped_code.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace wendro::platform {
namespace {

constexpr std::uintptr_t kPage = 0x1000;

ElfW(Phdr) segment(ElfW(Word) type, ElfW(Word) flags, ElfW(Addr) vaddr, ElfW(Xword) filesz, ElfW(Xword) memsz) {
  ElfW(Phdr) h{};
  h.p_type = type;
  h.p_flags = flags;
  h.p_vaddr = vaddr;
  h.p_filesz = filesz;
  h.p_memsz = memsz;
  return h;
}
ElfW(Phdr) load(ElfW(Word) flags, ElfW(Addr) vaddr, ElfW(Xword) size) { return segment(PT_LOAD, flags, vaddr, size, size); }

struct PagesCase {
  const char* name;
  std::vector<ElfW(Phdr)> headers;
  std::uintptr_t base;
  std::vector<AddressRange> expected;
};

TEST(ReadOnlyPages, TakesWholePagesOfSegmentsTheLoaderNeverWrites) {
  const std::vector<PagesCase> cases{
      {"code and read-only data, at the load address",
       {load(PF_R, 0, 0x3000), load(PF_R | PF_X, 0x3000, 0x5000)},
       0x7f0000000000,
       {{0x7f0000000000, 0x7f0000003000}, {0x7f0000003000, 0x7f0000008000}}},
      {"unaligned ends are rounded inwards", {load(PF_R | PF_X, 0x1010, 0x3000)}, 0, {{0x2000, 0x4000}}},
      {"a segment within one page gives nothing", {load(PF_R, 0x1010, 0x100)}, 0, {}},
      {"writable segments are left", {load(PF_R | PF_W, 0x1000, 0x4000), load(PF_R | PF_W | PF_X, 0x8000, 0x1000)}, 0, {}},
      {"the page shared with a writable segment is left",
       {load(PF_R, 0, 0x2800), load(PF_R | PF_W, 0x2800, 0x1000)},
       0,
       {{0x0, 0x2000}}},
      {"relocated data made read-only is cut out of a segment that holds it",
       {load(PF_R, 0, 0x8000), segment(PT_GNU_RELRO, PF_R, 0x3100, 0x1000, 0x1000)},
       0,
       {{0x0, 0x3000}, {0x5000, 0x8000}}},
      {"only the file's bytes: the zeroed tail is the loader's",
       {segment(PT_LOAD, PF_R, 0, 0x2000, 0x6000)},
       0,
       {{0x0, 0x2000}}},
      {"other kinds of header are no segment", {segment(PT_NOTE, PF_R, 0, 0x4000, 0x4000)}, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_only_pages(c.headers, c.base, kPage), c.expected) << c.name;
  }
}

// Resident KiB of this program's own executable mappings.
long resident_code_kib() {
  std::ifstream smaps("/proc/self/smaps");
  long total = 0;
  bool code = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first, second;  // a mapping's range and permissions, or a field and its value
    fields >> first >> second;
    if (first.find('-') != std::string::npos && second.size() == 4)
      code = second == "r-xp";
    else if (code && first == "Rss:")
      total += std::stol(second);
  }
  return total;
}

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const = 0;
};
struct Square final : Shape {
  int sides() const override { return 4; }
};

// Relocated when loaded: pointers in read-only data.
const char* const kNames[] = {"first", "second"};
int written_at_run_time = 0;

TEST(ReleaseReadOnlyPages, KeepsWhatTheLoaderAndTheProgramWroteAndRunsOn) {
  written_at_run_time = 41;
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  const long before = resident_code_kib();
  ASSERT_GT(before, 0);

  EXPECT_GT(release_read_only_pages(), 0u);
  const long after = resident_code_kib();

  EXPECT_LT(after, before) << "the code mappings stayed resident";
  EXPECT_EQ(++written_at_run_time, 42);
  EXPECT_STREQ(kNames[1], "second");
  EXPECT_EQ(shape->sides(), 4);  // through the relocated table of virtual functions
  // A second release finds only what ran since the first.
  EXPECT_GT(release_read_only_pages(), 0u);
}

TEST(ReleaseReadOnlyPages, TheRangesFoundFirstAreTheOnesTheWalkReleases) {
  written_at_run_time = 7;
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  const auto ranges = releasable_read_only_pages();
  ASSERT_FALSE(ranges.empty());
  std::size_t bytes = 0;
  for (const auto& r : ranges) {
    EXPECT_LT(r.begin, r.end);
    EXPECT_EQ(r.begin % kPage, 0u);
    EXPECT_EQ(r.end % kPage, 0u);
    bytes += r.end - r.begin;
  }
  // Nothing was loaded in between: both ways choose the same pages.
  EXPECT_EQ(release_pages(ranges), bytes);
  EXPECT_EQ(release_read_only_pages(), bytes);
  EXPECT_EQ(++written_at_run_time, 8);
  EXPECT_STREQ(kNames[0], "first");
  EXPECT_EQ(shape->sides(), 4);
}

}  // namespace
}  // namespace wendro::platform
