// The report writer on large files: every byte lands, line breaks as CR LF,
// and the disk space it sets aside ahead of the writes is given back.
#include "report/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "report/text_block.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

using test_support::ScratchDir;

// How the file is let go of: closed, or dropped with the writer (an early end).
class LargeOutputFile : public ::testing::TestWithParam<bool> {};

TEST_P(LargeOutputFile, KeepsEveryByteAndGivesBackTheSpaceSetAside) {
  const bool closed = GetParam();
  ScratchDir scratch;
  const std::string path = (scratch.path() / "report.txt").string();
  std::string expected;
  {
    OutputFile file;
    file.create(path, "\"report.txt\"", LineEnd::crlf);
    // Past the size from which space is set aside, in every kind of call:
    // text with line breaks, large blocks that skip the buffer, small ones
    // that go through it, single characters and numbers.
    TextBlock block;
    for (int i = 0; i < 3000; ++i) {
      block.add("1234567,7654321,H1a2,H1a2,0,12,13,ok");
      block.end_line();
    }
    const std::string block_bytes(block.bytes());
    for (int round = 0; expected.size() < (std::size_t{24} << 20) + 12345; ++round) {
      file.write("ID,row " + std::to_string(round) + "\nsecond line\n");
      expected += "ID,row " + std::to_string(round) + "\r\nsecond line\r\n";
      file.write(block);
      expected += block_bytes;
      TextBlock small;
      small.add("small");
      small.end_line();
      file.write(small);
      expected += "small\r\n";
      file.put('x');
      file.put('\n');
      file.write_int(-round);
      expected += "x\r\n" + std::to_string(-round);
    }
    if (closed) file.close();
  }
  // Compared whole, without a diff of megabytes on failure. A writer dropped
  // unclosed loses what its buffer held, but nothing before it.
  const std::string on_disk = test_support::read_file(path);
  if (closed) {
    EXPECT_TRUE(on_disk == expected) << on_disk.size() << " bytes for " << expected.size();
  } else {
    EXPECT_GT(on_disk.size(), std::size_t{24} << 20);
    EXPECT_TRUE(expected.compare(0, on_disk.size(), on_disk) == 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), on_disk.size());
  // Blocks on disk: the file's own, not a step of space set aside past its end.
  EXPECT_LE(static_cast<std::size_t>(info.st_blocks) * 512,
            expected.size() + (std::size_t{1} << 20));
}

INSTANTIATE_TEST_SUITE_P(Writer, LargeOutputFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Closed") : std::string("Dropped");
                         });

}  // namespace
}  // namespace matriline
