// The sex-role warnings of every form, whole, under both lines, and the
// women that a paternal line leaves out; the reports stay as they are.
// Where birth years are known, a parent born after its child too.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"

namespace matriline {
namespace {

struct RoleCase {
  const char* name;
  InputForm form;
  std::string pedigree;
  std::string haplotypes;  // a haplotype table, or none
  Line line;
  std::string diagnostics;  // the whole of standard error
};

TEST(SexRoles, EachWarningWhole) {
  const std::string fam = "f a 0 0 2 -9\nf b 0 0 1 -9\nf c b a 1 -9\nf d a a 1 -9\nf g g 0 1 -9\n";
  const std::string roles =
      "matriline: \"a\" is recorded both as a mother (record 3) and as a father (record 4)\n"
      "matriline: record 4: the father \"a\" is recorded as female\n"
      "matriline: record 5: \"g\" is recorded as its own parent\n";
  const std::string gedcom =
      "0 HEAD\n0 @I1@ INDI\n1 SEX M\n0 @I2@ INDI\n1 SEX M\n0 @I3@ INDI\n1 SEX F\n1 FAMC @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n0 TRLR\n";
  const std::string women =
      "f a 0 0 1 -9\nf b a 0 2 -9\nf c a 0 1 -9\nf d a 0 2 -9\nf e a 0 2 -9\nf f a 0 2 -9\n"
      "f g a 0 2 -9\nf h a 0 2 -9\n";
  const std::string women_haplotypes =
      "iid\thaplotype\na\tH1\nb\tH2\nc\tH1\nd\tH2\ne\tH2\nf\tH2\ng\tH2\nh\tH2\n";
  // A text form needs haplotypes: one sample, of a man (c), for the cases
  // about the roles alone.
  const std::string one_sample = "iid\thaplotype\nc\tH1\n";
  // a (1994) is c's mother and c (1990) d's father; e's year is unknown,
  // f's mother's too, and g is born the year of her mother h.
  const std::string born_after =
      "id,father,mother,birth,haplotype\na,,,1994,H1\nb,,,1960,H1\nc,b,a,1990,H1\n"
      "d,c,,1985-01-02,H1\ne,,a,,H1\nf,,x,2000,H1\nh,,,1960,H1\ng,,h,1960,H1\n";
  const std::string born_after_warnings =
      "matriline: record 3: the mother \"a\" was born in 1994, after her child \"c\" (1990)\n"
      "matriline: record 4: the father \"c\" was born in 1990, after his child \"d\" (1985)\n";
  const RoleCase cases[] = {
      {"fam, maternal", InputForm::fam, fam, one_sample, Line::maternal, roles},
      // Under paternal the roles are still named as the file gives them;
      // g on his own father line is a cycle.
      {"fam, paternal", InputForm::fam, fam, one_sample, Line::paternal,
       roles + "matriline: mother links form a cycle: g -> g; no sequenced individual's "
               "maternal line reaches it, so it changes no result\n"},
      // A table's sex column: 1, M or male; 2, F, W or female, in any case.
      {"table, the sex column", InputForm::table,
       "id,father,mother,Sex,haplotype\na,,,W,H1\nb,,,Male,H1\nc,a,b,1,H1\nd,,,2,H1\n"
       "e,d,,x,H1\n",
       "", Line::maternal,
       "matriline: record 3: the father \"a\" is recorded as female\n"
       "matriline: record 3: the mother \"b\" is recorded as male\n"
       "matriline: record 5: the father \"d\" is recorded as female\n"},
      // Where birth years are known, a parent born after the child; an
      // unknown year on either side says nothing.
      {"table, parents born after the child", InputForm::table, born_after, "", Line::maternal,
       born_after_warnings},
      {"table, parents born after the child, paternal", InputForm::table, born_after, "",
       Line::paternal, born_after_warnings},
      {"gedcom, a mother born after the child", InputForm::gedcom,
       "0 HEAD\n0 @I1@ INDI\n1 BIRT\n2 DATE 1950\n0 @I2@ INDI\n1 BIRT\n2 DATE 3 MAR 1995\n"
       "0 @I3@ INDI\n1 FAMC @F1@\n1 BIRT\n2 DATE ABT 1990\n0 @F1@ FAM\n1 HUSB @I1@\n"
       "1 WIFE @I2@\n0 TRLR\n",
       "id,haplotype\nI1,A\nI2,B\nI3,C\n", Line::maternal,
       "matriline: record 3: the mother \"I2\" was born in 1995, after her child \"I3\" "
       "(1990)\n"},
      {"fam, a mother recorded as male", InputForm::fam, "f b 0 0 1 -9\nf c 0 b 0 -9\n", one_sample,
       Line::maternal, "matriline: record 2: the mother \"b\" is recorded as male\n"},
      {"fam, unknown sex", InputForm::fam, "f b 0 0 0 -9\nf c 0 b 0 -9\nf d b 0 x -9\n", one_sample,
       Line::maternal,
       "matriline: \"b\" is recorded both as a mother (record 2) and as a father (record 3)\n"},
      {"gedcom, maternal", InputForm::gedcom, gedcom, "id,haplotype\nI1,A\nI2,B\nI3,C\n",
       Line::maternal, "matriline: record 3: the mother \"I2\" is recorded as male\n"},
      {"gedcom, paternal leaves the daughter out", InputForm::gedcom, gedcom,
       "id,haplotype\nI1,A\nI2,B\nI3,C\n", Line::paternal,
       "matriline: 1 sequenced individual recorded as female carries no Y chromosome and is "
       "left out of the paternal lines: \"I3\" (record 3)\n"
       "matriline: record 3: the mother \"I2\" is recorded as male\n"},
      {"fam, six women, the first five named", InputForm::fam, women, women_haplotypes,
       Line::paternal,
       "matriline: 6 sequenced individuals recorded as female carry no Y chromosome and are "
       "left out of the paternal lines: \"b\" (record 2), \"d\" (record 4), \"e\" (record 5), "
       "\"f\" (record 6), \"g\" (record 7), ...\n"},
      {"fam, women kept on the maternal line", InputForm::fam, women, women_haplotypes,
       Line::maternal, ""},
      {"native, maternal", InputForm::native, "x,5,1,2\rx,6,2,3\rx,7,7,0\r", "", Line::maternal,
       "matriline: \"2\" is recorded both as a mother (record 1) and as a father (record 2)\n"
       "matriline: record 3: \"7\" is recorded as its own parent\n"},
      {"native, paternal", InputForm::native, "x,5,1,2\rx,6,2,3\rx,7,7,0\r", "", Line::paternal,
       "matriline: \"2\" is recorded both as a mother (record 1) and as a father (record 2)\n"
       "matriline: record 3: \"7\" is recorded as its own parent\n"
       "matriline: mother links form a cycle: 7 -> 7; no sequenced individual's maternal line "
       "reaches it, so it changes no result\n"},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.form.form = c.form;
    options.form.line = c.line;
    std::map<std::string, std::string> inputs;
    if (!c.haplotypes.empty()) {
      options.haplotypes = "haplotypes.tsv";
      inputs[options.haplotypes] = c.haplotypes;
    }
    const MemoryRun run = run_in_memory(c.pedigree, options, inputs);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.diagnostics, c.diagnostics);
  }
}

// Under paternal a woman's sample is not counted: of three sequenced, the
// two men remain.
TEST(SexRoles, PaternalCountsTheMenAlone) {
  RunOptions options;
  options.form.form = InputForm::fam;
  options.form.line = Line::paternal;
  options.haplotypes = "h.tsv";
  const MemoryRun run = run_in_memory("f a 0 0 1 -9\nf b a 0 2 -9\nf c a 0 1 -9\n", options,
                                      {{"h.tsv", "iid\thaplotype\na\tH1\nb\tH2\nc\tH1\n"}});
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_NE(run.files.at("Table2.txt").find("No. of individuals with sequenced haplotype\t\t2\r\n"),
            std::string::npos)
      << run.files.at("Table2.txt");
}

}  // namespace
}  // namespace matriline
