// The facts that the text forms give of each individual (sex, family, herd,
// birth year) in the candidate mothers of --breaks, in whole runs: a
// candidate recorded as male is ruled out, and those of the recorded
// mother's family or herd come first.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace matriline
