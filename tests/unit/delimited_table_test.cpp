// The delimited-text reader: quoting, line ends, blanks, lines of rows,
// quote faults and where reading goes on after them; finding the delimiter.
#include "intake/delimited_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/plain_table.hpp"

namespace matriline {
namespace {

using test_support::plain_rows;
using test_support::rows_of;

// Checks the delimited-text reader and the delimiter finder in three ways. Tables of cases pair
// raw bytes with the rows, faults or delimiter expected of them, and parameterized tests walk
// those tables. Two direct tests drive a reader row by row, to pin where a second reader can take
// over and which fields point into the input. Last, short random texts go through both the reader
// and a plain one, whose renderings must be equal, so combinations missing from the tables are
// tried too.
struct TokenCase {
  std::string what;
  // A std::string so that a case can hold a NUL byte. Such a case needs the s suffix on its
  // literals, since conversion from a plain literal stops at the first NUL.
  std::string bytes;
  std::string rows;
  // Stands last so that comma cases can leave it out. The delimiter is not trimmed as a blank:
  // with tab, a line holding one tab is a row of two empty fields.
  char delimiter = ',';
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenCase. The suite has no name generator, which leaves the tests numbered; this text tells
// which case failed.
void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.what << ": " << ::testing::PrintToString(c.bytes);
}

class TokenizerTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTest, GivesTheRows) {
  const TokenCase& c = GetParam();
  EXPECT_EQ(rows_of(c.bytes, c.delimiter), c.rows);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTest,
    ::testing::Values(
        // Line ends.
        TokenCase{"LF", "a,b\n1,2\n", "1[a|b] 2[1|2]"},
        TokenCase{"CR LF", "a,b\r\n1,2\r\n", "1[a|b] 2[1|2]"},
        TokenCase{"CR", "a,b\r1,2\r", "1[a|b] 2[1|2]"},
        TokenCase{"mixed line ends", "a\r\nb\nc\rd\r\ne", "1[a] 2[b] 3[c] 4[d] 5[e]"},
        TokenCase{"LF CR is two line ends", "a\n\rb\n", "1[a] 3[b]"},
        TokenCase{"last line without line end", "a,b\n1,2", "1[a|b] 2[1|2]"},
        TokenCase{"byte order mark at the start", "\xEF\xBB\xBFid,x\n1,2\n", "1[id|x] 2[1|2]"},
        TokenCase{"byte order mark elsewhere kept", "x\n\xEF\xBB\xBFy\n", "1[x] 2[\xEF\xBB\xBFy]"},
        // Blanks and empty fields.
        TokenCase{"blanks around unquoted fields", " a ,\tb\t,  c d  \n", "1[a|b|c d]"},
        TokenCase{"empty fields", "a,,c\n,,\n", "1[a||c] 2[||]"},
        TokenCase{"trailing delimiter", "a,b,\n", "1[a|b|]"},
        TokenCase{"blank lines skipped", "a\n\n   \n \t \r\n\rb\n  ", "1[a] 6[b]"},
        TokenCase{"no rows", "\n \n\r\n", ""}, TokenCase{"empty input", "", ""},
        // Quotes.
        TokenCase{"quoted fields keep their blanks", "\" a \",\"\tb\"\n", "1[ a |\tb]"},
        TokenCase{"blanks around quotes", "  \"a\"  ,\t\"b\"\t\n", "1[a|b]"},
        TokenCase{"doubled quotes", "\"say \"\"hi\"\"\",x\n", "1[say \"hi\"|x]"},
        TokenCase{"empty quoted field", "\"\",x,\"\"\n", "1[|x|]"},
        TokenCase{"a quote alone", "\"\"\"\"\n", "1[\"]"},
        TokenCase{"delimiter inside quotes", "\"a,b\",c\n", "1[a,b|c]"},
        TokenCase{"quote inside an unquoted field", "ab\"c,d\"\n", "1[ab\"c|d\"]"},
        TokenCase{"LF inside quotes", "\"a\nb\",c\nnext\n", "1[a\nb|c] 3[next]"},
        TokenCase{"CR LF inside quotes kept", "\"a\r\nb\"\r\nx\r\n", "1[a\r\nb] 3[x]"},
        TokenCase{"CR inside quotes", "\"a\rb\",\"\r\",c\rd", "1[a\rb|\r|c] 4[d]"},
        TokenCase{"quoted field at the end", "a,\"b\"", "1[a|b]"},
        TokenCase{"bytes kept as given", "a\0b,\xC3\xA9\xFF\n"s, "1[a\0b|\xC3\xA9\xFF]"s},
        // Quote faults: reading goes on at the line after the quote's.
        TokenCase{"unterminated quote", "a,\"b\nc,d\n",
                  "1{unterminated field 2 from 1, on at 2} 2[c|d]"},
        TokenCase{"unterminated quote on the last line", "x\na,\"b",
                  "1[x] 2{unterminated field 2 from 2, on at end}"},
        TokenCase{"text after the closing quote", "\"a\"b,c\nd\n",
                  "1{text after quote field 1 from 1, on at 2} 2[d]"},
        TokenCase{"a stray quote does not glue rows", "1,\"Anna,5\n2,\"Bert\",5\n3,x,5\n",
                  "1{text after quote field 2 from 1, on at 2} 2[2|Bert|5] 3[3|x|5]"},
        TokenCase{"a quote that fails after a field of two lines", "\"x\ny\",\"z\nw\n",
                  "1{unterminated field 2 from 2, on at 3} 3[w]"},
        TokenCase{"stray quotes on many lines", "\"a\n\"b\n\"c\n",
                  "1{text after quote field 1 from 1, on at 2} "
                  "2{text after quote field 1 from 2, on at 3} "
                  "3{unterminated field 1 from 3, on at end}"},
        // Other delimiters.
        TokenCase{"tab: spaces trimmed, tabs split", "a\t b \tc\n\t\n", "1[a|b|c] 2[|]", '\t'},
        TokenCase{"semicolon: commas are text", "a;b,c\n", "1[a|b,c]", ';'},
        TokenCase{"space: tabs trimmed", "a  b\t\n", "1[a||b]", ' '}));

// A reader started after a header goes on from there.
TEST(DelimitedReader, StartsWhereItIsTold) {
  const std::string bytes = "\xEF\xBB\xBFh\n\"a\nb\"\nc\n";
  DelimitedReader header(bytes, ',');
  TableRow row;
  ASSERT_TRUE(header.next(row));
  EXPECT_EQ(header.line(), 2);
  // Position and line are handed over together: the position says where to read, the line keeps
  // row numbers counted from the start of the input.
  DelimitedReader rest(bytes, ',', header.position(), header.line());
  ASSERT_TRUE(rest.next(row));
  EXPECT_EQ(row.line, 2);
  EXPECT_EQ(std::string(row.fields[0]), "a\nb");
  ASSERT_TRUE(rest.next(row));
  EXPECT_EQ(row.line, 4);
  // The line end after c closes its row and does not open an empty one.
  EXPECT_FALSE(rest.next(row));
}

// Fields without doubled quotes are views into the input itself.
TEST(DelimitedReader, ViewsTheInputUnlessUnquotingChangedAField) {
  const std::string bytes = "a,\"b c\",\"d\"\"e\"\n";
  DelimitedReader reader(bytes, ',');
  TableRow row;
  ASSERT_TRUE(reader.next(row));
  ASSERT_EQ(row.fields.size(), 3u);
  // The end is compared with <= because a view may end exactly where the input does.
  const auto inside = [&](std::string_view f) {
    return f.data() >= bytes.data() && f.data() + f.size() <= bytes.data() + bytes.size();
  };
  EXPECT_TRUE(inside(row.fields[0]));
  EXPECT_TRUE(inside(row.fields[1]));
  // The bytes d"e stand nowhere in the input, which has two quotes there, so this field needs
  // storage of its own.
  EXPECT_FALSE(inside(row.fields[2]));
  EXPECT_EQ(std::string(row.fields[2]), "d\"e");
}

// ---------------------------------------------------------------- against a plain reader

TEST(DelimitedReader, ReadsRandomTextAsThePlainReaderDoes) {
  // A fixed seed, with plain remainders in place of library distributions, gives the same texts on
  // each run.
  std::mt19937 random(15);
  // The quote and LF are listed twice to be drawn twice as often, which makes quoted fields and
  // multi-line texts more frequent.
  const std::string alphabet = "ab ,;\t\"\"\r\n\n";
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t size = random() % 24;
    for (std::size_t i = 0; i < size; ++i) s += alphabet[random() % alphabet.size()];
    // Seven and three share no factor, so the byte order mark meets each of the three delimiters
    // within 21 rounds.
    if (round % 7 == 0) s = "\xEF\xBB\xBF" + s;
    const char delimiter = round % 3 == 0 ? ';' : round % 3 == 1 ? ',' : '\t';
    ASSERT_EQ(rows_of(s, delimiter), plain_rows(s, delimiter))
        << ::testing::PrintToString(s) << " delimiter " << ::testing::PrintToString(delimiter);
  }
}

// ---------------------------------------------------------------- the delimiter

struct DelimiterCase {
  std::string header;
  // 0 when the header holds no tab, comma or semicolon outside quotes; a space does not count as a
  // delimiter here.
  char delimiter;
};

void PrintTo(const DelimiterCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.header);
}

class FindDelimiterTest : public ::testing::TestWithParam<DelimiterCase> {};

TEST_P(FindDelimiterTest, SplitsTheHeaderIntoMostFields) {
  EXPECT_EQ(find_delimiter(GetParam().header), GetParam().delimiter);
}

// Only the header row counts: the first case has two commas there and wins over the four
// semicolons on its second line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindDelimiterTest,
    ::testing::Values(DelimiterCase{"id,mother,hap\n1;2;3;4;5\n", ','},
                      DelimiterCase{"id;mother;haplotype,x\n", ';'},
                      DelimiterCase{"id\tmother\tname, given\n", '\t'},
                      DelimiterCase{"id\tmother,dam;x\n", '\t'},  // ties: tab, comma, semicolon
                      DelimiterCase{"id,mother;dam;x,y\n", ','},
                      DelimiterCase{"\"a,b,c\";d\n", ';'},     // not inside quotes
                      DelimiterCase{"\"a\nb,c,d\";e\n", ';'},  // nor on a quote's next line
                      DelimiterCase{"\xEF\xBB\xBF\n  \r\nid;m\n", ';'},  // after blank lines
                      DelimiterCase{"id mother\n1,2\n", 0}, DelimiterCase{"", 0},
                      DelimiterCase{"id\r\n1,2,3\r\n", 0}));

}  // namespace
}  // namespace matriline
