// The GEDCOM reader: one record per INDI with the mother and father of its
// birth family, its warnings, and the inputs it refuses as not GEDCOM.
#include "intake/gedcom_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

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
    read_gedcom(bytes, says, [&](const TextRecord& r) {
      EXPECT_FALSE(r.has_haplotype);
      EXPECT_TRUE(r.family.empty());
      out.records += "line " + std::to_string(r.line) + ": ";
      if (r.unreadable) {
        out.records += "unreadable\n";
        return;
      }
      out.records += std::string(r.id) + " | " + std::string(r.father) + " | " +
                     std::string(r.mother) + " | " + (r.has_name ? quoted(r.name) : "no name") +
                     "\n";
    });
  } catch (const RunError& e) {
    out.refused = e.message();
  }
  says.close_record_warnings();
  return out;
}

// Lines ended with LF, from lines given one per string.
std::string lf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) out.append(line).push_back('\n');
  return out;
}

constexpr std::string_view head551 = "0 HEAD\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n";

// A family of three: F1 is Hans (I1) and Anna (I2), parents of Greta (I3).
const std::string family_first =
    std::string(head551) +
    lf({"0 @F1@ FAM", "1 HUSB @I1@", "1 WIFE @I2@", "1 CHIL @I3@", "0 @I1@ INDI",
        "1 NAME Hans /Berg/", "1 FAMS @F1@", "0 @I2@ INDI", "1 NAME Anna /Lind/", "1 FAMS @F1@",
        "0 @I3@ INDI", "1 NAME Greta /Berg/", "1 FAMC @F1@", "0 TRLR"});
const std::string three_records =
    "line 9: I1 |  |  | \"Hans Berg\"\n"
    "line 12: I2 |  |  | \"Anna Lind\"\n"
    "line 15: I3 | I1 | I2 | \"Greta Berg\"\n";

struct Case {
  const char* name;
  std::string input;
  std::string records;
  std::string diagnostics = "";
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class GedcomCases : public testing::TestWithParam<Case> {};

TEST_P(GedcomCases, RecordsAndWarnings) {
  const Case& c = GetParam();
  const Read got = read(c.input);
  EXPECT_EQ(got.refused, std::nullopt);
  EXPECT_EQ(got.records, c.records);
  EXPECT_EQ(got.diagnostics, c.diagnostics);
}

INSTANTIATE_TEST_SUITE_P(
    Gedcom, GedcomCases,
    testing::Values(
        Case{"FamilyBeforeIndividuals", family_first, three_records},
        Case{"FamilyAfterIndividuals",
             std::string(head551) +
                 lf({"0 @I1@ INDI", "1 NAME Hans /Berg/", "1 FAMS @F1@", "0 @I2@ INDI",
                     "1 NAME Anna /Lind/", "1 FAMS @F1@", "0 @I3@ INDI", "1 NAME Greta /Berg/",
                     "1 FAMC @F1@", "0 @F1@ FAM", "1 HUSB @I1@", "1 WIFE @I2@", "1 CHIL @I3@",
                     "0 TRLR"}),
             "line 5: I1 |  |  | \"Hans Berg\"\n"
             "line 8: I2 |  |  | \"Anna Lind\"\n"
             "line 11: I3 | I1 | I2 | \"Greta Berg\"\n"},
        // The same file with CR LF and with CR alone, after a byte order mark.
        Case{"ByteOrderMarkAndCRLF",
             "\xEF\xBB\xBF" +
                 [] {
                   std::string s = family_first;
                   for (std::size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2)
                     s.replace(at, 1, "\r\n");
                   return s;
                 }(),
             three_records},
        Case{"CROnly",
             [] {
               std::string s = family_first;
               std::replace(s.begin(), s.end(), '\n', '\r');
               return s;
             }(),
             three_records},
        // Slashes go wherever they are; CONC joins byte for byte, also after
        // other parts of the name; a CONT ends it; a second NAME is ignored.
        Case{"NameParts",
             std::string(head551) + lf({"0 @I1@ INDI",
                                        "1 NAME   Anna Maria//  ",
                                        "0 @I2@ INDI",
                                        "1 NAME /von Berg/ Karl",
                                        "1 NAME Carl /Berg/",
                                        "0 @I3@ INDI",
                                        "1 NAME Greta Ma",
                                        "2 GIVN Greta",
                                        "2 CONC rie /Ber",
                                        "2 CONC g/",
                                        "2 CONT Sister of Hans",
                                        "2 CONC ignored",
                                        "1 SEX F",
                                        "2 CONC not the name",
                                        "0 @I4@ INDI",
                                        "1 SEX M",
                                        "0 @I5@ INDI",
                                        "1 NAME //",
                                        "0 @I6@ INDI",
                                        "1 NAME @@home",
                                        "0 TRLR"}),
             "line 5: I1 |  |  | \"Anna Maria\"\n"
             "line 7: I2 |  |  | \"von Berg Karl\"\n"
             "line 10: I3 |  |  | \"Greta Marie Berg\"\n"
             "line 19: I4 |  |  | no name\n"
             "line 21: I5 |  |  | \"\"\n"
             "line 23: I6 |  |  | \"@home\"\n"},
        // PEDI birth (any case) wins over earlier families, then a FAMC
        // without PEDI, then the first of the others.
        Case{"BirthFamilyChosen",
             std::string(head551) +
                 lf({"0 @F1@ FAM",     "1 WIFE @M1@",  "0 @F2@ FAM",     "1 WIFE @M2@",
                     "0 @F3@ FAM",     "1 WIFE @M3@",  "0 @A@ INDI",     "1 FAMC @F1@",
                     "2 PEDI adopted", "1 FAMC @F2@",  "2 PEDI Birth",   "1 FAMC @F3@",
                     "2 PEDI birth",   "0 @B@ INDI",   "1 FAMC @F1@",    "2 PEDI foster",
                     "1 FAMC @F2@",    "1 FAMC @F3@",  "0 @C@ INDI",     "1 FAMC @F1@",
                     "2 PEDI adopted", "1 FAMC @F2@",  "2 PEDI sealing", "0 @D@ INDI",
                     "1 FAMC @F3@",    "1 FAMC @F1@",  "0 @E@ INDI",     "1 FAMC @F1@",
                     "2 NOTE x",       "3 PEDI birth", "1 FAMC @F3@",    "2 PEDI BIRTH",
                     "0 TRLR"}),
             "line 11: A |  | M2 | no name\n"
             "line 18: B |  | M2 | no name\n"
             "line 23: C |  | M1 | no name\n"
             "line 28: D |  | M3 | no name\n"
             "line 31: E |  | M3 | no name\n"},
        // Without WIFE, or with a FAMC to no family: no mother, and a warning
        // naming the record; the father stays.
        Case{"NoMother",
             std::string(head551) + lf({"0 @F1@ FAM", "1 HUSB @I1@", "1 CHIL @I2@", "0 @I1@ INDI",
                                        "1 FAMS @F1@", "0 @I2@ INDI", "1 FAMC @F1@", "0 @I3@ INDI",
                                        "1 FAMC @F9@", "0 @I4@ INDI", "1 FAMC", "0 TRLR"}),
             "line 8: I1 |  |  | no name\n"
             "line 10: I2 | I1 |  | no name\n"
             "line 12: I3 |  |  | no name\n"
             "line 14: I4 |  |  | no name\n",
             "matriline: record 3: family F9 of individual I3 (its FAMC) is not in the file; "
             "read without a mother\n"},
        // GEDCOM 7: no CHAR line, @VOID@ for nobody. A FAMC @VOID@ with PEDI
        // BIRTH says the birth family is unknown; without PEDI it says nothing.
        Case{"Gedcom7Void",
             lf({"0 HEAD", "1 GEDC", "2 VERS 7.0", "0 @F1@ FAM", "1 HUSB @VOID@", "1 WIFE @I2@",
                 "0 @F2@ FAM", "1 HUSB @I1@", "1 WIFE @VOID@", "0 @I1@ INDI", "1 FAMC @F2@",
                 "0 @I2@ INDI", "1 FAMC @VOID@", "2 PEDI BIRTH", "1 FAMC @F2@", "0 @I3@ INDI",
                 "1 FAMC @VOID@", "1 FAMC @F1@", "0 TRLR"}),
             "line 10: I1 | I1 |  | no name\n"
             "line 12: I2 |  |  | no name\n"
             "line 16: I3 |  | I2 | no name\n"},
        // An INDI without xref still counts as a record: the next record's
        // warning names record 2.
        Case{"IndividualWithoutXref",
             std::string(head551) + lf({"0 INDI", "1 NAME Nobody", "0 @I2@ INDI", "1 FAMC @F1@",
                                        "0 @F1@ FAM", "0 @@ INDI", "0 TRLR"}),
             "line 5: unreadable\n"
             "line 7: I2 |  |  | no name\n"
             "line 10: unreadable\n",
             "matriline: line 5: INDI record without an xref (0 @XREF@ INDI); record skipped\n"
             "matriline: line 10: INDI record without an xref (0 @XREF@ INDI); record skipped\n"},
        // Xrefs without @ signs, with a blank inside (5.5.1 allows it), unclosed;
        // tags in small letters; lines indented.
        Case{"LooseXrefs",
             std::string(head551) +
                 lf({"0 F1 FAM", "1 WIFE I 2", "0 I1 INDI", "1 FAMC F1", "0 @I 2@ INDI",
                     "0 @I3 INDI", "1 famc @F1@", "  0  @I4@   indi", "\t1 FAMC   @F1@  ",
                     "0 @F2@ fam", "1 wife @I3@", "0 @I5@ INDI", "1 FAMC @F2"}),
             "line 7: I1 |  | I 2 | no name\n"
             "line 9: I 2 |  |  | no name\n"
             "line 10: I3 |  | I 2 | no name\n"
             "line 12: I4 |  | I 2 | no name\n"
             "line 16: I5 |  | I3 | no name\n"},
        // Lines that are not GEDCOM lines are ignored with a warning, as is
        // text after TRLR; the records after TRLR are not read.
        Case{"MalformedLinesAndTrailer",
             std::string(head551) +
                 lf({"0 @I1@ INDI", "1 NAME Hans", "1 SEX M", "1 BIRT", "2 DATE 1900",
                     "2 PLAC Bern", "1 DEAT", "2 DATE 1950", "wrapped text of a note", "1NAME x",
                     "123456789012345678901 NAME y", "01 NAME z", "0 @I2@ INDI", "0 TRLR", "",
                     "0 @I3@ INDI"}),
             "line 5: I1 |  |  | \"Hans\"\n"
             "line 17: I2 |  |  | no name\n",
             "matriline: line 13: not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); line ignored\n"
             "matriline: line 14: not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); line ignored\n"
             "matriline: line 15: not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); line ignored\n"
             "matriline: line 16: not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); line ignored\n"
             "matriline: line 20: text after the TRLR record, which ends the GEDCOM data; "
             "ignored\n"},
        // The end-of-file byte of old DOS files after TRLR is no text.
        Case{"DosEndOfFile", std::string(head551) + lf({"0 @I1@ INDI", "0 TRLR", "\x1A"}),
             "line 5: I1 |  |  | no name\n"},
        Case{"FamilyDefinedTwice",
             std::string(head551) + lf({"0 @F1@ FAM", "1 WIFE @M1@", "0 @I1@ INDI", "1 FAMC @F1@",
                                        "0 @F1@ FAM", "1 WIFE @M2@", "0 TRLR"}),
             "line 7: I1 |  | M1 | no name\n",
             "matriline: line 9: family F1 is defined again (first at line 5); the first is "
             "used\n"},
        // Other records and structures do not disturb what is read.
        Case{"OtherStructuresIgnored",
             std::string(head551) + lf({"1 NAME not a person",
                                        "0 @S1@ SUBM",
                                        "1 NAME Submitter",
                                        "0 @N1@ NOTE @I9@",
                                        "1 CONC x",
                                        "0 @I1@ INDI",
                                        "1 BIRT",
                                        "2 DATE 1 JAN 1900",
                                        "2 NAME z",
                                        "1 NAME Real /One/",
                                        "2 SOUR @S1@",
                                        "3 CONC not the name",
                                        "1 FAMC @F1@",
                                        "2 _FREL Natural",
                                        "1 _UID 123",
                                        "0 @F1@ FAM",
                                        "1 CHIL @I1@",
                                        "1 WIFE @I7@",
                                        "2 NOTE @I8@",
                                        "1 WIFE @I8@",
                                        "0 TRLR"}),
             "line 10: I1 |  | I7 | \"Real One\"\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The warnings about families without WIFE are capped, the rest counted when
// the caller closes the record warnings.
TEST(Gedcom, FamiliesThatAreNotInTheFileAreWarnedAboutCapped) {
  std::string input(head551);
  for (int i = 1; i <= 23; ++i) input += lf({"0 @I" + std::to_string(i) + "@ INDI", "1 FAMC @F1@"});
  const Read got = read(input);
  std::string expected;
  for (int i = 1; i <= 20; ++i)
    expected += "matriline: record " + std::to_string(i) + ": family F1 of individual I" +
                std::to_string(i) + " (its FAMC) is not in the file; read without a mother\n";
  expected += "matriline: ... and 3 more records like it\n";
  EXPECT_EQ(got.diagnostics, expected);
  EXPECT_EQ(std::count(got.records.begin(), got.records.end(), '\n'), 23);
}

// A family without WIFE is a mother unknown, and says nothing; a child
// listed under CHIL alone, without a FAMC of its own, is that family's.
TEST(Gedcom, ChildrenListedOnlyAsChilAndFamiliesWithoutWife) {
  const Read got = read(std::string(head551) +
                        lf({"0 @F1@ FAM", "1 HUSB @I1@", "1 WIFE @I2@", "1 CHIL @I3@", "0 @F2@ FAM",
                            "1 HUSB @I1@", "1 CHIL @I4@", "0 @I1@ INDI", "0 @I2@ INDI",
                            "0 @I3@ INDI", "0 @I4@ INDI", "0 @I5@ INDI", "1 FAMC @F2@", "0 TRLR"}));
  EXPECT_EQ(got.records,
            "line 12: I1 |  |  | no name\n"
            "line 13: I2 |  |  | no name\n"
            "line 14: I3 | I1 | I2 | no name\n"
            "line 15: I4 | I1 |  | no name\n"
            "line 16: I5 | I1 |  | no name\n");
  EXPECT_EQ(got.diagnostics, "");
}

// The birth year is the four-digit year of the first BIRT DATE that has
// one; a DATE elsewhere (DEAT, a family's MARR, a level-3 DATE) is not a
// birth, and a year before the common era is not known.
TEST(Gedcom, TheBirthYearOfEachIndividual) {
  std::string input(head551);
  const char* const dates[] = {
      "2 DATE 15 SEP 1990",        "2 DATE ABT 1990",    "2 DATE BET 1990 AND 1992",
      "2 DATE @#DJULIAN@ 1690/91", "2 DATE 1990",        "2 DATE 44 B.C.",
      "2 DATE 1200 BCE",           "2 DATE (in spring)", "2 DATE 15 Feb. 890",
      "2 date 1 jan 2001"};
  for (const char* date : dates) input += lf({"0 @I@ INDI", "1 BIRT", date});
  // Several BIRT: the first with a year counts; a later SEX ends the BIRT.
  input += lf({"0 @J@ INDI", "1 BIRT", "2 DATE UNKNOWN", "1 BIRT", "2 PLAC Bonn", "2 DATE 1985",
               "1 BIRT", "2 DATE 1986"});
  input += lf({"0 @K@ INDI", "1 DEAT", "2 DATE 1970", "1 BIRT", "2 PLAC Bonn", "1 SEX F",
               "2 DATE 1960", "1 EVEN", "2 DATE 1950"});
  input += lf({"0 @L@ INDI", "1 BIRT", "2 SOUR @S1@", "3 DATE 1940", "0 @F1@ FAM", "1 MARR",
               "2 DATE 1999", "0 @M@ INDI", "0 TRLR"});
  std::string years;
  Diagnostics says{nullptr, nullptr};
  read_gedcom(input, says, [&](const TextRecord& r) {
    years += std::string(r.id) + " " + std::to_string(r.birth_year) + "\n";
  });
  EXPECT_EQ(years,
            "I 1990\nI 1990\nI 1990\nI 1690\nI 1990\nI 0\nI 0\nI 0\nI 0\nI 2001\n"
            "J 1985\nK 0\nL 0\nM 0\n");
}

struct Refusal {
  const char* name;
  std::string input;
  std::string why;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class GedcomRefusals : public testing::TestWithParam<Refusal> {};

// Bytes that are not GEDCOM are refused before any record is handed over
// and without a warning, so that the caller can stop the run cleanly.
TEST_P(GedcomRefusals, NothingHandedOver) {
  const Refusal& c = GetParam();
  const Read got = read(c.input);
  EXPECT_EQ(got.refused, std::optional<std::string>(c.why));
  EXPECT_EQ(got.records, "");
  EXPECT_EQ(got.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Gedcom, GedcomRefusals,
    testing::Values(
        Refusal{"NativeForm", "Anna,1,0,0,H1\r\nBert,2,0,1,H1\r\n",
                "the file does not begin with a \"0 HEAD\" line (line 1 reads \"Anna,1,0,0,H1\"), "
                "so it is not read as GEDCOM"},
        // The start of the line is shown, cut at 40 bytes but not inside a
        // UTF-8 character, with control bytes as '?'.
        Refusal{
            "LongFirstLineAfterBlankLines",
            "\xEF\xBB\xBF\r\n\r\n  \n1 HEAD\tis not level 0 of a file whose n\xC3\xA4me is long\n",
            "the file does not begin with a \"0 HEAD\" line (line 4 reads \"1 HEAD?is not level "
            "0 of a file whose n...\"), so it is not read as GEDCOM"},
        Refusal{"IndividualFirst", "0 @I1@ INDI\n0 HEAD\n",
                "the file does not begin with a \"0 HEAD\" line (line 1 reads \"0 @I1@ INDI\"), so "
                "it is not read as GEDCOM"},
        Refusal{"Empty", "",
                "the file holds no \"0 HEAD\" line (it is empty or blank), so it is not read as "
                "GEDCOM"},
        Refusal{"Blank", "\xEF\xBB\xBF\n \r\n",
                "the file holds no \"0 HEAD\" line (it is empty or blank), so it is not read as "
                "GEDCOM"},
        Refusal{"Utf16",
                "\xFF\xFE"
                "0\0 \0H\0E\0A\0D\0\n\0"s,
                "the file is UTF-16 text (it begins with a UTF-16 byte order mark), not read as "
                "GEDCOM; save it as UTF-8"},
        // More than a quarter of the non-blank lines (2 of 7) malformed.
        Refusal{"MostlyMalformed",
                lf({"0 HEAD", "0 @I1@ INDI", "garbage", "", "1 NAME x", "more garbage",
                    "0 @I2@ INDI", "0 TRLR"}),
                "2 of its 7 non-blank lines are not GEDCOM lines (LEVEL [@XREF@] TAG [VALUE]), "
                "the first is line 3, so it is not read as GEDCOM"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A quarter of the lines malformed is still GEDCOM.
TEST(Gedcom, AQuarterMalformedIsRead) {
  const Read got = read(lf({"0 HEAD", "0 @I1@ INDI", "garbage", "0 TRLR"}));
  EXPECT_EQ(got.refused, std::nullopt);
  EXPECT_EQ(got.records, "line 2: I1 |  |  | no name\n");
  EXPECT_EQ(got.diagnostics,
            "matriline: line 3: not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); line ignored\n");
}

}  // namespace
}  // namespace matriline
