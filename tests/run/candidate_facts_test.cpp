// The facts that the text forms give of each individual (sex, family, herd,
// birth year) in the candidate mothers of --breaks, in whole runs: a
// candidate recorded as male is ruled out, and those of the recorded
// mother's family or herd come first.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/run.hpp"

namespace matriline {
namespace {

const std::string breaks_header =
    "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
    "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count\n";

// Family f1: g's line carries A, and x7 below u12 carries B, so the link
// u12 -> x7 (or s3 -> u12) is wrong. B is carried besides by k, a founder
// of f1, and in family f2 by b1, b2 and, inferred from them, h. b2 is
// recorded as male and ruled out; k, of the recorded mother's family,
// comes first although she is two generations off u12's, b1 one off.
TEST(CandidateFacts, FamSexAndFamily) {
  const std::string fam =
      "f1 g 0 0 2 -9\nf1 s2 0 g 2 -9\nf1 s3 0 g 2 -9\nf1 u12 0 s3 2 -9\nf1 x7 0 u12 2 -9\n"
      "f1 d8 0 x7 2 -9\nf1 d9 0 x7 2 -9\nf1 u10 0 x7 2 -9\nf1 d11 0 u10 2 -9\nf1 k 0 0 2 -9\n"
      "f2 h 0 0 2 -9\nf2 b1 0 h 2 -9\nf2 b2 0 h 1 -9\n";
  const std::string haplotypes =
      "iid\thaplotype\ns2\tA\ns3\tA\nd8\tB\nd9\tB\nd11\tB\nk\tB\nb1\tB\nb2\tB\n";
  RunOptions options;
  options.form.form = InputForm::fam;
  options.haplotypes = "h.tsv";
  options.breaks = "breaks.tsv";
  MemoryRun r = run_in_memory(fam, options, {{"h.tsv", haplotypes}});
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_EQ(r.files["breaks.tsv"], breaks_header + "link\tg\ts3\tx7\t2\tA\tB\t2\t3\t\tk,b1,h\t3\n");
}

// A herd book worked by hand: g's line carries A down to u12 (born 1990),
// and x7 (1994) below her carries B, so the link u12 -> x7 (or s3 -> u12)
// is wrong. B is carried besides by founders: k (herd H1, 1989) and m1
// (H1, 1992) of u12's herd, the nearest in age first; then q (H2, 1990)
// and r (H2, 1985) of another; then n, of no known herd or year, by
// generation. The bull of H1 is ruled out as male; old (H1, 1970) by
// --parent-age 2,15, being 24 at x7's birth, and without it she follows
// m1.
TEST(CandidateFacts, TableHerdBirthAndSex) {
  const std::string table =
      "id;dam;herd;birth;sex;haplotype\n"
      "g;;H1;1980;F;\ns2;g;H1;1984;F;A\ns3;g;H1;1985-03-01;F;A\nu12;s3;H1;1990;F;\n"
      "x7;u12;H1;1994;F;\nd8;x7;H1;1998;F;B\nd9;x7;H1;1999;F;B\nu10;x7;H1;1998;F;\n"
      "d11;u10;H1;2002;F;B\nk;;H1;1989;F;B\nm1;;H1;1992;F;B\nbull;;H1;1990;M;B\n"
      "old;;H1;1970;F;B\nq;;H2;01.05.1990;F;B\nr;;H2;1985;F;B\nn;;;;;B\n";
  // The same under the paternal line, with sires for dams and the sexes
  // swapped: the candidates are fathers. The bull, now a cow, is left out
  // as a woman carries no Y; w, k's daughter born 1991, carries B for
  // certain, and is ruled out as female.
  std::string paternal = table + "w;k;H1;1991;M;\n";
  paternal.replace(paternal.find("dam"), 3, "sire");
  for (char& c : paternal)
    if (c == 'F' || c == 'M') c = c == 'F' ? 'M' : 'F';
  struct Case {
    const char* name;
    const std::string& table;
    Line line;
    std::optional<std::pair<std::int32_t, std::int32_t>> parent_age;
    std::string row;
    std::string diagnostics;
  };
  const Case cases[] = {
      {"the age rule", table, Line::maternal, std::pair(2, 15), "k,m1,q,r,n\t5", ""},
      {"no age rule", table, Line::maternal, std::nullopt, "k,m1,old,q,r,n\t6", ""},
      {"paternal", paternal, Line::paternal, std::pair(2, 15), "k,m1,q,r,n\t5",
       "matriline: 1 sequenced individual recorded as female carries no Y chromosome and is "
       "left out of the paternal lines: \"bull\" (record 12)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.form.form = InputForm::table;
    options.form.line = c.line;
    options.breaks = "breaks.tsv";
    options.parent_age = c.parent_age;
    MemoryRun r = run_in_memory(c.table, options);
    ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
    EXPECT_EQ(r.diagnostics, c.diagnostics);
    EXPECT_EQ(r.files["breaks.tsv"],
              breaks_header + "link\tg\ts3\tx7\t2\tA\tB\t2\t3\t\t" + c.row + "\n");
  }
}

}  // namespace
}  // namespace matriline
