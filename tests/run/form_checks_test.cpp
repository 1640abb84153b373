// What a run says about its input before the reports: a file of another
// form read without --format, a text form that gives nothing to compare;
// and the text encodings: the text forms and the haplotype table read into
// UTF-8, the native form's names recoded only for the TSV tables and the
// drawing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "intake/pedigree_forms.hpp"

namespace matriline {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------- the wrong form

struct FormCase {
  std::string label;
  // The raw bytes as they would stand in the file, so a case can carry byte order marks, zero
  // bytes and mixed line ends.
  std::string bytes;
  std::string refused_as;  // "" when the file is read as native records
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the report would show the struct as a dump of its bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.label;
}

// Widens each character by a zero high byte, so "A" becomes 41 00. That is right only for ASCII
// input, and no byte order mark is added: a case that wants one puts FF FE in front itself.
std::string utf16le(const std::string& ascii) {
  std::string out;
  // The braces matter: they build a two-character string, while parentheses would pick the
  // constructor that repeats '\0' as many times as the value of c.
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

class WrongFormTest : public ::testing::TestWithParam<FormCase> {};

// A case with refused_as set is run twice, first to be refused and then with the form given; a
// case with an empty refused_as is run once and returns early.
TEST_P(WrongFormTest, IsNamedBeforeAnyReportOrReadAsNative) {
  const FormCase& c = GetParam();
  RunOptions options;
  // The name ends in .ged for every case, the tables and .fam files too, so the form named in the
  // message has to come from the bytes and not from the extension.
  options.path = "bronte.ged";
  options.has_path = true;
  const MemoryRun r = run_in_memory(c.bytes, options);
  if (c.refused_as.empty()) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.files.count("Table2.txt"), 1u);
    // Only the phrase of the refusal is ruled out, not every message, because odd bytes read as
    // native records may still draw other warnings.
    EXPECT_EQ(r.diagnostics.find("looks like"), std::string::npos) << r.diagnostics;
    return;
  }
  // Turns the wording of the message into the option value it must recommend. Whatever is neither
  // of the first two falls through to "table", so a further form needs an arm of its own here.
  const std::string option = c.refused_as == "GEDCOM"              ? "gedcom"
                             : c.refused_as == "a PLINK .fam file" ? "fam"
                                                                   : "table";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.diagnostics, "matriline: \"bronte.ged\" looks like " + c.refused_as +
                               ": read it with --format " + option + "; no report was written\n");
  // The refusal must come before the first report is opened, so not even an empty file may be left
  // behind.
  EXPECT_TRUE(r.files.empty());
  // --format native reads what it is given.
  options.form.form_given = true;
  // Only form_given has changed since the first run; the same bytes that gave exit status 1 must
  // now be accepted.
  EXPECT_EQ(run_in_memory(c.bytes, options).exit_status, 0);
}

// Kept to ASCII because the UTF-16 cases pass it through utf16le.
const std::string gedcom_head =
    "0 HEAD\r\n1 CHAR UTF-8\r\n0 @I1@ INDI\r\n1 NAME Anne\r\n0 TRLR\r\n";

// The near misses mark the limits of the guess: five blank-separated fields are not the six of a
// .fam, a first row of numbers names no column, and HEAD counts as GEDCOM only at level 0. In the
// case with a UTF-8 mark, the line feed after \xBF also ends the escape, which would otherwise
// take in the 0 of "0 HEAD" as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongFormTest,
    ::testing::Values(
        FormCase{"gedcom", gedcom_head, "GEDCOM"},
        FormCase{"gedcom_lf_bom", "\xEF\xBB\xBF\n0 HEAD\n1 GEDC\n0 TRLR\n", "GEDCOM"},
        FormCase{"gedcom_utf16", "\xFF\xFE" + utf16le(gedcom_head), "GEDCOM"},
        FormCase{"gedcom_utf16_no_mark", utf16le(gedcom_head), "GEDCOM"},
        FormCase{"fam_spaces", "F1 I1 0 0 2 -9\nF1 I2 0 I1 2 -9\n", "a PLINK .fam file"},
        FormCase{"fam_tabs_cr_lf", "F1\tI1\t0\t0\t2\t-9\r\nF1\tI2\t0\tI1\t2\t-9\r\n",
                 "a PLINK .fam file"},
        FormCase{"table_semicolons", "name;id;father;mother\nCow;1;0;0\n",
                 "a table with a header row"},
        FormCase{"table_tabs", "id\tdam\tmtDNA\r\nA\t0\tH1\r\n", "a table with a header row"},
        FormCase{"table_commas", "id,mother,haplotype\nA,0,H1\nB,A,H2\n",
                 "a table with a header row"},
        // A native record among the first lines: read as native.
        FormCase{"native", "Anne,1,0,0,H1\r\n", ""},
        FormCase{"native_after_header", "name,id,father,mother\r\nAnne,1,0,0,H1\r\n", ""},
        FormCase{"native_after_gedcom_lines", "0 HEAD\r\n1 NOTE x\r\nAnne,1,0,0,H1\r\n", ""},
        FormCase{"native_lf", "id;mother;x\nAnne,1,0,0,H1\n", ""},
        // Nothing that looks like another form: read as native, warned as
        // today.
        FormCase{"tabs_without_header", "P1\t1\t0\t201\tU5\r\nP2\t2\t0\t202\tU5\r\n", ""},
        FormCase{"five_blank_fields", "F1 I1 0 0 2\nF1 I2 0 I1 2\n", ""},
        FormCase{"header_of_numbers", "1;2;3\n4;5;6\n", ""}, FormCase{"empty", "", ""},
        FormCase{"blank_lines", "\r\n\r\n", ""},
        FormCase{"gedcom_level_1_head", "1 HEAD\r\n", ""}));

TEST(WrongForm, OnlyTheFirstRecordsAreLookedAt) {
  // Twenty records that are not native, then one that is: GEDCOM it looks
  // like, and is said to be.
  std::string bytes = "0 HEAD\r\n";
  // With the HEAD line these 19 notes make 20 records, so the native record appended below is the
  // 21st and is not seen.
  for (int i = 0; i < 19; ++i) bytes += "1 NOTE line " + std::to_string(i) + "\r\n";
  const MemoryRun refused = run_in_memory(bytes + "Anne,1,0,0,H1\r\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.diagnostics,
            "matriline: \"pedigree\" looks like GEDCOM: read it with --format gedcom; no report "
            "was written\n");
  // One line fewer, and the native record is among them.
  const MemoryRun read = run_in_memory("0 HEAD\r\n" + bytes.substr(8 + 15) + "Anne,1,0,0,H1\r\n");
  EXPECT_EQ(read.exit_status, 0);
}

// The second argument says whether the text is the whole file. When it is false, a last line
// without a line end may be cut short and must not be judged.
TEST(WrongForm, AFirstLineCutByTheHeadIsNoHeader) {
  // The start of a long first record tells nothing; the same bytes as a
  // whole file are a header row.
  EXPECT_EQ(other_form_of("id;mother;haplotype", false), std::nullopt);
  EXPECT_EQ(other_form_of("id;mother;haplotype", true), InputForm::table);
  // Cut, the second line "F1 I2 0" is left out and the first line's six fields decide. As a whole
  // file the same line is a record of three fields, which rules out a .fam.
  EXPECT_EQ(other_form_of("F1 I1 0 0 2 -9\nF1 I2 0", false), InputForm::fam);
  EXPECT_EQ(other_form_of("F1 I1 0 0 2 -9\nF1 I2 0", true), std::nullopt);
}

// ---------------------------------------------------------------- nothing to compare

RunOptions form(InputForm f, std::string haplotypes = {}) {
  // form_given is set so that these runs are not stopped by the guess at the form, and the path
  // follows the form because the messages quote it.
  RunOptions o;
  o.form.form = f;
  o.form.form_given = true;
  o.haplotypes = std::move(haplotypes);
  o.has_path = true;
  o.path = f == InputForm::table ? "herd.csv" : f == InputForm::fam ? "study.fam" : "bach.ged";
  return o;
}

// Each input is run twice: alone, where it must be refused with the exact message, and with a
// haplotype table, where it must be accepted.
TEST(NothingToCompare, IsRefusedBeforeAnyReportWithTheWaysToGiveHaplotypes) {
  struct Case {
    InputForm form;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {InputForm::table, "id,mother,Haplotyp\nA,0,H1\n",
       "\"herd.csv\": the header (line 1) has no haplotype column, so there is nothing to "
       "compare: it names \"id\", \"mother\" and \"Haplotyp\"; give the haplotypes in a column "
       "named haplotype, haplogroup, mtdna, mt_haplotype or hap (in any case) or chosen with "
       "--columns haplotype=COLUMN, or with --haplotypes FILE, a table of ID and haplotype"},
      {InputForm::table, "\n\n a;b;c;d;e;f;g;h;id;mother\n",
       "\"herd.csv\": the header (line 3) has no haplotype column, so there is nothing to "
       "compare: it names \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", ...; give the "
       "haplotypes in a column named haplotype, haplogroup, mtdna, mt_haplotype or hap (in any "
       "case) or chosen with --columns haplotype=COLUMN, or with --haplotypes FILE, a table of "
       "ID and haplotype"},
      {InputForm::fam, "F1 I1 0 0 2 -9\n",
       "\"study.fam\": a PLINK .fam file has no haplotype column (FID IID PAT MAT SEX PHENO), so "
       "there is nothing to compare; give the haplotypes with --haplotypes FILE, a table of ID "
       "and haplotype"},
      {InputForm::gedcom, "0 HEAD\n0 @I1@ INDI\n0 TRLR\n",
       "\"bach.ged\": GEDCOM has no haplotype field, so there is nothing to compare; give the "
       "haplotypes with --haplotypes FILE, a table of ID and haplotype"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const MemoryRun r = run_in_memory(c.bytes, form(c.form));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.diagnostics, "matriline: " + c.message + "; no report was written\n");
    EXPECT_TRUE(r.files.empty());
    // A haplotype table is the other way.
    const MemoryRun given =
        run_in_memory(c.bytes, form(c.form, "h.tsv"), {{"h.tsv", "id\thaplotype\nI1\tH1\n"}});
    // Only the exit status is checked, since I1 is no individual of the two table inputs and the
    // run may say so; the second of them has no data row at all.
    EXPECT_EQ(given.exit_status, 0) << given.diagnostics;
  }
}

// Unlike a missing column, a column or table without a usable haplotype is no error: the run ends
// with status 0 and gives the reason in its diagnostics.
TEST(NothingToCompare, ARunWithoutASequencedIndividualSaysWhy) {
  const MemoryRun missing =
      run_in_memory("id,mother,haplotype\nA,0,NA\nB,A,\n", form(InputForm::table));
  // Both ways of leaving a haplotype out are covered: A has the code NA and B an empty field.
  EXPECT_EQ(missing.exit_status, 0);
  EXPECT_EQ(missing.diagnostics,
            "matriline: no individual of \"herd.csv\" is sequenced: every haplotype field is "
            "empty or means not sequenced (see --missing); no pair is compared\n");
  // With a haplotype table, after the IDs that name nobody; the native
  // form too.
  const MemoryRun unmatched = run_in_memory("F1 I1 0 0 2 -9\n", form(InputForm::fam, "h.tsv"),
                                            {{"h.tsv", "id\thaplotype\nI9\tH1\nI1\t?\n"}});
  // I9 names nobody, and I1 is matched but its "?" means not sequenced, so no sample is left. The
  // order of the two messages is part of the check.
  EXPECT_EQ(unmatched.exit_status, 0);
  EXPECT_EQ(unmatched.diagnostics,
            "matriline: \"h.tsv\": 1 ID names nobody in the pedigree, so their samples are not "
            "used: \"I9\" (line 2)\n"
            "matriline: no individual of \"study.fam\" is sequenced: no sample of \"h.tsv\" "
            "with a haplotype names one of its individuals; no pair is compared\n");
  // No path is set here, which is why the message calls the input "pedigree".
  RunOptions native;
  native.haplotypes = "h.tsv";
  const MemoryRun none =
      run_in_memory("a,1,0,0\r\n", native, {{"h.tsv", "id\thaplotype\n1\tNA\n"}});
  EXPECT_EQ(none.diagnostics,
            "matriline: no individual of \"pedigree\" is sequenced: no sample of \"h.tsv\" with "
            "a haplotype names one of its individuals; no pair is compared\n");
  // The bare native run says nothing of it.
  EXPECT_EQ(run_in_memory("a,1,0,0\r\n").diagnostics, "");
}

// ---------------------------------------------------------------- encodings

TEST(Encodings, ATextFormIsReadIntoUtf8WithOneWarningUnderAuto) {
  // The literal is split after \xFC because a hex escape takes in all hex digits that follow:
  // "\xFC1" would be read as a single escape.
  const std::string latin =
      "id;name;mother;haplotype\nB\xFC"
      "1;Bl\xFCmchen;0;H1\nB2;Bl\xFCte;B\xFC"
      "1;H2\n";
  // The same table with each byte FC written as the UTF-8 pair C3 BC; its run is the yardstick for
  // the others.
  const std::string utf8 =
      "id;name;mother;haplotype\nB\xC3\xBC"
      "1;Bl\xC3\xBCmchen;0;H1\nB2;Bl\xC3\xBCte;B\xC3\xBC"
      "1;H2\n";
  RunOptions o = form(InputForm::table);
  // Adds the TSV table to the files compared, so names and IDs are checked there as well as in the
  // reports.
  o.verdicts = "verdicts.tsv";
  const MemoryRun guessed = run_in_memory(latin, o);
  EXPECT_EQ(guessed.diagnostics,
            "matriline: \"herd.csv\" is not valid UTF-8: read as Windows-1252 (--encoding sets "
            "another)\n");
  const MemoryRun plain = run_in_memory(utf8, o);
  EXPECT_EQ(plain.diagnostics, "");
  // The bytes FC stand in IDs and mother references too, so equal files show that recoding leaves
  // the links between records intact.
  EXPECT_EQ(guessed.files, plain.files);
  // Said as latin1 or cp1252, without a word; utf-8 keeps the bytes.
  o.form.encoding = TextEncoding::latin1;
  // Latin-1 and Windows-1252 agree on FC, so the files must again equal those of the UTF-8 input,
  // this time without a warning because the encoding was chosen.
  const MemoryRun latin1 = run_in_memory(latin, o);
  EXPECT_EQ(latin1.diagnostics, "");
  EXPECT_EQ(latin1.files, plain.files);
  o.form.encoding = TextEncoding::utf8;
  const MemoryRun kept = run_in_memory(latin, o);
  EXPECT_EQ(kept.diagnostics, "");
  // The lone byte FC is not valid UTF-8, yet it must reach the report as it stood in the input.
  EXPECT_NE(kept.files.at("main_output.txt")
                .find("B\xFC"
                      "1"),
            std::string::npos);
}

TEST(Encodings, TheHaplotypeTableIsReadIntoUtf8) {
  // The pedigree itself is plain ASCII, so the one warning expected can only be about the
  // haplotype table, and must name it.
  RunOptions o = form(InputForm::fam, "h.tsv");
  const MemoryRun r = run_in_memory("F1 I1 0 0 2 -9\nF1 I2 0 I1 2 -9\n", o,
                                    {{"h.tsv", "id\thaplotype\nI1\tH\xE9\nI2\tH1\n"}});
  EXPECT_EQ(r.diagnostics,
            "matriline: \"h.tsv\" is not valid UTF-8: read as Windows-1252 (--encoding sets "
            "another)\n");
  EXPECT_NE(r.files.at("main_output.txt").find("H\xC3\xA9"), std::string::npos);
}

TEST(Encodings, UnicodeGedcomIsRead) {
  const std::string ged =
      "0 HEAD\r\n1 CHAR UNICODE\r\n0 @I1@ INDI\r\n1 NAME Anne /Bront\xEB/\r\n1 FAMC @F1@\r\n"
      "0 @I2@ INDI\r\n1 NAME Maria\r\n0 @F1@ FAM\r\n1 WIFE @I2@\r\n1 CHIL @I1@\r\n0 TRLR\r\n";
  std::string big;
  // Big-endian UTF-16: the zero byte comes first. This also holds for the one non-ASCII byte, EB,
  // whose value is the same as its Unicode code point.
  for (const char c : ged) big += std::string{'\0', c};
  RunOptions o = form(InputForm::gedcom, "h.tsv");
  o.verdicts = "verdicts.tsv";
  const std::map<std::string, std::string> haps = {{"h.tsv", "id\thaplotype\nI1\tH1\nI2\tH2\n"}};
  // Once with the byte order mark FE FF and once without, where the zero bytes alone must give the
  // encoding away.
  for (const std::string& bytes : {"\xFE\xFF" + big, big}) {
    const MemoryRun r = run_in_memory(bytes, o, haps);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.diagnostics, "");
    // The row shows several steps at once: the xrefs have lost their @ signs, the surname its
    // slashes, EB has become C3 AB, and I2 is found as the mother through family F1.
    EXPECT_NE(r.files.at("verdicts.tsv").find("I1\tAnne Bront\xC3\xAB\tI2\t"), std::string::npos)
        << r.files.at("verdicts.tsv");
  }
}

TEST(Encodings, NativeNamesAreRecodedForTheTablesAndTheDrawingAlone) {
  const std::string pedigree = "Bl\xFCmchen,1,0,0,H1\r\nDaughter,2,0,1,H2\r\nOther,3,0,1,H1\r\n";
  RunOptions o;
  // Run without a TSV table or drawing, to give the report bytes that the second run must not
  // change.
  const MemoryRun bare = run_in_memory(pedigree, o);
  o.verdicts = "verdicts.tsv";
  o.graph = "clans.dot";
  const MemoryRun both = run_in_memory(pedigree, o);
  // One warning covers both outputs, though each of them holds the recoded name.
  EXPECT_EQ(both.diagnostics,
            "matriline: \"pedigree\": names that are not valid UTF-8 are read as Windows-1252 in "
            "the TSV tables and the drawing (--encoding sets another)\n");
  EXPECT_NE(both.files.at("verdicts.tsv").find("\tBl\xC3\xBCmchen\t"), std::string::npos);
  EXPECT_NE(both.files.at("clans.dot").find("Bl\xC3\xBCmchen"), std::string::npos);
  // The reports keep the native bytes, so asking for the table and the drawing must not alter a
  // byte of them.
  for (const char* report :
       {"main_output.txt", "Table1.txt", "Table2.txt", "misplaced_branches.txt"})
    EXPECT_EQ(both.files.at(report), bare.files.at(report)) << report;
  o.form.encoding = TextEncoding::utf8;
  const MemoryRun kept = run_in_memory(pedigree, o);
  EXPECT_EQ(kept.diagnostics, "");
  // With utf-8 chosen, nothing is recoded: FC stays a single byte in the TSV table too, and no
  // warning is given.
  EXPECT_NE(kept.files.at("verdicts.tsv").find("\tBl\xFCmchen\t"), std::string::npos);
}

}  // namespace
}  // namespace matriline
