// The output pump: bytes reach the file whole and in order, one piece or many joined at a time,
// even past its bound, and a failed write is reported to the writer rather than lost.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "client/commands/sessions/output_pump.hpp"

namespace wendro::client {
namespace {

std::string read_back(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// A small bound hands the thread a piece or two at a time; the default one lets pieces pile up
// and go out joined, in batches that end inside and between pieces.
TEST(OutputPump, WritesEveryPieceInOrderWhateverItsBound) {
  for (const std::size_t bound : {std::size_t{64}, kOutputPumpBytes}) {
    SCOPED_TRACE(bound);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string want;
    {
      OutputPump pump(f, bound);
      for (int i = 0; i < 2000; ++i) {
        std::string piece = std::to_string(i) + (i % 7 == 0 ? std::string(100, 'x') : std::string()) + ",";
        if (i % 500 == 0) piece += std::string(kOutputPumpBatchBytes + 1, 'y');  // past one batch alone
        want += piece;
        ASSERT_TRUE(pump.write(std::move(piece)));
      }
      ASSERT_TRUE(pump.drain());
      EXPECT_TRUE(read_back(f) == want);
      ASSERT_TRUE(pump.write("tail"));
    }
    EXPECT_TRUE(read_back(f) == want + "tail");  // what is held is written before the pump ends
    std::fclose(f);
  }
}

TEST(OutputPump, AFailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  OutputPump pump(full);
  ASSERT_TRUE(pump.write("bytes"));
  EXPECT_FALSE(pump.drain());
  EXPECT_FALSE(pump.write("more"));
  std::fclose(full);
}

}  // namespace
}  // namespace wendro::client
