// The writer: every byte lands, each line ends as its file ends lines, the
// disk space it sets aside ahead of the writes is given back, and a write
// that fails throws where it fails.
#include "report/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "model/run_error.hpp"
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

// Each way of writing, into a file of CR LF lines and into one of LF lines:
// text, single characters, numbers and blocks made for the file.
struct LineEndCase {
  const char* name;
  LineEnd line_end;
  const char* expected;
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, AreTheFilesInEveryKindOfWrite) {
  std::string bytes;
  OutputFile file;
  file.attach(&bytes, "\"t\"", GetParam().line_end);
  file.write("a\nb\n\nc");
  file.put('\n');
  file.put('d');
  file.write_int(-12);
  TextBlock block(file.line_end());
  block.add("e");
  block.end_line();
  block.end_line();
  file.write(block);
  file.close();
  EXPECT_EQ(bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, LineEnds,
    ::testing::Values(LineEndCase{"CrLf", LineEnd::crlf, "a\r\nb\r\n\r\nc\r\nd-12e\r\n\r\n"},
                      LineEndCase{"Lf", LineEnd::lf, "a\nb\n\nc\nd-12e\n\n"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

// A block made for a file of other line ends would mix two in one file.
TEST(LineEnds, ABlockOfOtherLineEndsIsRefused) {
  std::string bytes;
  OutputFile file;
  file.attach(&bytes, "\"t.tsv\"", LineEnd::lf);
  TextBlock block;
  block.add("x");
  block.end_line();
  EXPECT_THROW(file.write(block), std::logic_error);
  EXPECT_NO_THROW(file.write(TextBlock()));
}

// The message of the RunError that `step` throws, which must be an output
// failure said on standard error; empty when it throws none.
template <typename Step>
std::string output_failure(Step step) {
  try {
    step();
  } catch (const RunError& e) {
    EXPECT_EQ(e.kind(), FailureKind::output);
    EXPECT_EQ(e.channel(), RunError::Channel::diagnostics);
    return e.message();
  }
  return {};
}

// /dev/full takes no byte: the write that reaches it throws, naming the file
// as it was shown; nothing after it reaches the file, and closing after the
// run ended says nothing more.
TEST(WriteFailure, ThrowsOnTheWriteThatFailsAndNotAgain) {
  OutputFile file;
  file.create("/dev/full", "\"reports/Table1.txt\"", LineEnd::crlf);
  file.write("small\n");
  EXPECT_EQ(output_failure([&] { file.flush(); }),
            "cannot write \"reports/Table1.txt\": No space left on device");
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(output_failure([&] {
              file.write("more\n");
              file.close();
            }),
            "");
  file.close_quietly();

  // A block that skips the buffer fails at once.
  OutputFile direct;
  direct.create("/dev/full", "\"main_output.txt\"", LineEnd::crlf);
  TextBlock block;
  for (int i = 0; i < 10000; ++i) block.add("0123456789");
  EXPECT_EQ(output_failure([&] { direct.write(block); }),
            "cannot write \"main_output.txt\": No space left on device");

  // Closing quietly after an early end hands on what it can and says nothing.
  OutputFile quiet;
  quiet.create("/dev/full", "\"x\"", LineEnd::crlf);
  quiet.write("bytes\n");
  EXPECT_NO_THROW(quiet.close_quietly());
  EXPECT_FALSE(quiet.is_open());
}

TEST(WriteFailure, AFileThatCannotBeCreatedThrowsItsReason) {
  ScratchDir scratch;
  OutputFile file;
  const std::string path = (scratch.path() / "no" / "b.tsv").string();
  EXPECT_EQ(output_failure([&] { file.create(path, "\"no/b.tsv\"", LineEnd::lf); }),
            "cannot write \"no/b.tsv\": No such file or directory");
  EXPECT_FALSE(file.is_open());
}

}  // namespace
}  // namespace matriline
