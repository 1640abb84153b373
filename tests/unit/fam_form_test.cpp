// The PLINK .fam reader: the records it hands over, its warnings, and the
// inputs it refuses as not a .fam.
#include "intake/fam_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace matriline {
namespace {

using namespace std::string_literals;

// What the reader made of some bytes: each record as one line of text, the
// diagnostics (record warnings closed, as the caller does) and the refusal.
struct Read {
  std::string records;
  std::string diagnostics;
  std::optional<std::string> refused;
};

Read read(std::string_view bytes) {
  Read out;
  Diagnostics says{nullptr, &out.diagnostics};
  try {
    read_fam(bytes, says, [&](const TextRecord& r) {
      EXPECT_FALSE(r.has_haplotype);
      EXPECT_FALSE(r.has_name);
      out.records += "line " + std::to_string(r.line) + ": ";
      if (r.unreadable) {
        EXPECT_TRUE(r.id.empty() && r.family.empty() && r.mother.empty() && r.father.empty());
        out.records += "unreadable\n";
        return;
      }
      out.records += std::string(r.family) + " | " + std::string(r.id) + " | " +
                     std::string(r.father) + " | " + std::string(r.mother) + "\n";
    });
  } catch (const RunError& e) {
    out.refused = e.message();
  }
  says.close_record_warnings();
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::string records;
  std::string diagnostics = "";
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class FamCases : public testing::TestWithParam<Case> {};

TEST_P(FamCases, RecordsAndWarnings) {
  const Case& c = GetParam();
  const Read got = read(c.input);
  EXPECT_EQ(got.refused, std::nullopt);
  EXPECT_EQ(got.records, c.records);
  EXPECT_EQ(got.diagnostics, c.diagnostics);
}

const std::string short_line_warning =
    " where a .fam line has at least four (FID IID PAT MAT); record skipped\n";

INSTANTIATE_TEST_SUITE_P(
    Fam, FamCases,
    testing::Values(
        Case{"SixFieldsLF", "FAM1 ind1 0 0 2 -9\nFAM1 ind2 0 ind1 1 1\nFAM2 ind1 x y 1 2\n",
             "line 1: FAM1 | ind1 | 0 | 0\n"
             "line 2: FAM1 | ind2 | 0 | ind1\n"
             "line 3: FAM2 | ind1 | x | y\n"},
        // Line numbers count physical lines whatever ends them; a CR LF is one end.
        Case{"MixedLineEnds", "F a 0 0 1 1\r\nF b 0 a 1 1\rF c 0 b 1 1\nF d 0 c 1 1\r\n\r\nF e 0 d",
             "line 1: F | a | 0 | 0\n"
             "line 2: F | b | 0 | a\n"
             "line 3: F | c | 0 | b\n"
             "line 4: F | d | 0 | c\n"
             "line 6: F | e | 0 | d\n"},
        // LF CR is two line ends, the second closing an empty line.
        Case{"LFThenCR", "F a 0 0\n\rF b 0 a\n", "line 1: F | a | 0 | 0\nline 3: F | b | 0 | a\n"},
        Case{"BlanksAndTabs", "  F1\t a \t0  mum   1 2  \n\t\tF1 b\t0\tmum\t\n",
             "line 1: F1 | a | 0 | mum\nline 2: F1 | b | 0 | mum\n"},
        Case{"BlankLinesAreNoRecords", "\n\nF a 0 0 1 1\n   \n\t\nF b 0 a 1 1",
             "line 3: F | a | 0 | 0\nline 6: F | b | 0 | a\n"},
        // Only the first four fields matter; tools add columns, old files drop some.
        Case{"FourFiveOrManyFields", "F a 0 m\nF b 0 m 2\nF c 0 m 2 -9 extra 7 8\n",
             "line 1: F | a | 0 | m\nline 2: F | b | 0 | m\nline 3: F | c | 0 | m\n"},
        Case{"ByteOrderMarkSkipped",
             "\xEF\xBB\xBF"
             "F a 0 0 2 1\n",
             "line 1: F | a | 0 | 0\n"},
        // Bytes that are no blanks stay in their field, commas and NA included.
        Case{"FieldsAsGiven", "F-1 DE0912345678 NA a,b 2 1\n",
             "line 1: F-1 | DE0912345678 | NA | a,b\n"},
        Case{"ShortLines", "F a 0 0 1 1\nF b 0\r\nF c\nF d 0 c 1 1\n",
             "line 1: F | a | 0 | 0\n"
             "line 2: unreadable\n"
             "line 3: unreadable\n"
             "line 4: F | d | 0 | c\n",
             "matriline: line 2: 3 fields" + short_line_warning + "matriline: line 3: 2 fields" +
                 short_line_warning},
        Case{"OneFieldLine", "F a 0 0 1 1\nlonely\n", "line 1: F | a | 0 | 0\nline 2: unreadable\n",
             "matriline: line 2: 1 field" + short_line_warning},
        Case{"Empty", "", ""}, Case{"OnlyBlankLines", "\n \r\n\t\r", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The warnings about short lines are capped, and the caller's closing of the
// record warnings counts the rest.
TEST(Fam, ShortLineWarningsAreCapped) {
  std::string input = "F a 0 0 1 1\n";
  for (int i = 0; i < 25; ++i) input += "F b\n";
  const Read got = read(input);
  std::string expected;
  for (int line = 2; line <= 21; ++line)
    expected += "matriline: line " + std::to_string(line) + ": 2 fields" + short_line_warning;
  expected += "matriline: ... and 5 more records like it\n";
  EXPECT_EQ(got.diagnostics, expected);
  EXPECT_EQ(std::count(got.records.begin(), got.records.end(), '\n'), 26);
}

struct Refusal {
  const char* name;
  std::string input;
  std::string why;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class FamRefusals : public testing::TestWithParam<Refusal> {};

// Bytes that are not a .fam are refused before any record is handed over
// and without a warning, so that the caller can stop the run cleanly.
TEST_P(FamRefusals, NothingHandedOver) {
  const Refusal& c = GetParam();
  const Read got = read(c.input);
  EXPECT_EQ(got.refused, std::optional<std::string>(c.why));
  EXPECT_EQ(got.records, "");
  EXPECT_EQ(got.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Fam, FamRefusals,
    testing::Values(
        Refusal{"NativeForm", "Anna,1,0,0,H1\r\nBert,2,0,1,H1\r\n",
                "line 1 has 1 field, where a PLINK .fam line has six separated by blanks (FID IID "
                "PAT MAT SEX PHENO); not read as a .fam"},
        Refusal{"ShortFirstLineAfterBlanks", "\r\n  \nid mother\nF a 0 0 1 1\n",
                "line 3 has 2 fields, where a PLINK .fam line has six separated by blanks (FID "
                "IID PAT MAT SEX PHENO); not read as a .fam"},
        Refusal{"SemicolonTable", "id;father;mother\n1;0;0\n",
                "line 1 has 1 field, where a PLINK .fam line has six separated by blanks (FID IID "
                "PAT MAT SEX PHENO); not read as a .fam"},
        // A NUL anywhere refuses the whole file, good lines before it too.
        Refusal{"NulByte", "F a 0 0 1 1\nF b 0 a\0 1 1\n"s,
                "the file holds a NUL byte (byte 20), so it is not text; not read as a PLINK .fam"},
        Refusal{"Utf16",
                "\xFF\xFE"
                "F\0 \0a\0 \0"
                "0\0 \0"
                "0\0\n\0"s,
                "the file is UTF-16 text (it begins with a UTF-16 byte order mark), not read as a "
                "PLINK .fam; save it as UTF-8 or ASCII text"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace matriline
