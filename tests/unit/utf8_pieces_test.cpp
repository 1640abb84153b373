// The UTF-8 check in pieces on a worker pool, against the check on one
// thread, with sequences across every piece boundary; and the reading of a
// whole regular file.
#include <gtest/gtest.h>

#include <string>

#include "app/environment.hpp"
#include "model/text_encoding.hpp"
#include "platform/worker_pool.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

using namespace std::string_literals;

TEST(Utf8Pieces, AgreeWithTheCheckOnOneThreadAtEveryBoundary) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"plain ASCII, no sequence at all", true},
      {"ab\xC3\xA9"
       "cd\xC3\xA9\xC3\xA9",
       true},  // 2-byte
      {"a\xE2\x82\xAC\xE2\x82\xAC"
       "b",
       true},                                                       // 3-byte
      {"\xF0\x9F\x90\x84x\xF0\x9F\x90\x84\xF4\x8F\xBF\xBF", true},  // 4-byte, up to U+10FFFF
      {"ab\xC3\xA9\x80"
       "cd",
       false},                            // a stray continuation after a sequence
      {"abc\x80\x80\x80\x80xyz", false},  // four in a row
      {"\x80"
       "abc",
       false},                                  // one at the start
      {"\xF0\x9F\x90\x84\x80\x80\x80", false},  // three after a whole 4-byte one
      {"abcdef\xE2\x82", false},                // cut short at the end
      {"abcdef\xF0\x9F\x90", false},
      {"abc\xC3", false},
      {"ab\xC0\xAF"
       "cd",
       false},  // overlong 2-byte
      {"ab\xE0\x80\xAF"
       "cd",
       false},                        // overlong 3-byte
      {"ab\xF0\x80\x80\xAF", false},  // overlong 4-byte
      {"abc\xED\xA0\x80xyz", false},  // a surrogate
      {"abc\xED\x9F\xBFxyz", true},   // just below them
      {"ab\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"ab\xC3"
       "a\xA9",
       false},                            // a lead byte without its continuation
      {"x\xE2\x82\xAC\x82\xACy", false},  // a 3-byte one and two strays
  };
  WorkerPool pool(3);
  for (const Case& c : cases) {
    // Long enough for the eight-byte runs, with the sequences in the middle
    // of a line and at its end.
    for (const std::string& text : {c.text, "0123456789abcdef" + c.text + "0123456789abcdef"s}) {
      ASSERT_EQ(is_utf8(text), c.valid) << text;
      for (std::size_t pieces = 2; pieces <= text.size() + 1; ++pieces)
        EXPECT_EQ(is_utf8(text, pool, pieces), c.valid) << text << " in " << pieces << " pieces";
    }
  }
}

TEST(Utf8Pieces, LargeTextOnThePoolWhenAskedAutomatically) {
  WorkerPool pool(3);
  std::string text(std::size_t{9} << 20, 'a');
  EXPECT_FALSE(needs_conversion(text, TextEncoding::automatic, &pool));
  text[text.size() / 2] = '\xE9';  // Latin-1, in the middle of a piece
  EXPECT_TRUE(needs_conversion(text, TextEncoding::automatic, &pool));
  text[text.size() / 2] = 'a';
  text.back() = '\xC3';  // cut short at the very end
  EXPECT_TRUE(needs_conversion(text, TextEncoding::automatic, &pool));
}

TEST(ReadWhole, RegularFilesAndEmptyOnesWhole) {
  const test_support::ScratchDir dir;
  FileSystem files;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    const std::string name = "f" + std::to_string(size);
    dir.write(name, bytes);
    const std::string path = (dir.path() / name).string();
    EXPECT_EQ(files.read_file(path), bytes) << size;
    OpenInput input = files.open_input(path);
    EXPECT_EQ(files.read_all(input, path), bytes) << size;
    files.close_input(input);
  }
}

}  // namespace
}  // namespace matriline
