// The sequencing plan: a hand-worked plan with a tie that a bracket breaks,
// and the gains of every pick against the tested links counted from their
// definition on random pedigrees, pick by pick.
#include "analysis/sequencing_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/plan_table.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

std::string table_of(const Pedigree& p, const std::vector<PlanPick>& picks) {
  std::string bytes;
  OutputFile out;
  out.attach(&bytes, "\"plan.tsv\"", LineEnd::lf);
  write_plan_table(p, picks, {}, out);
  out.flush();
  return bytes;
}

// Clan 1: a wrong mother in the bracket from 3 down to 7 (12 between);
// 14 hangs below 12, 13 below 11, 15 below 2. Clan 16: one record, 17,
// with 18 and 19 below her and 20 beside her. 19 and 20 test two links
// each (20: her own link and the one into 17); 14, 13 and 15 one each, and
// 14 comes first, as she splits the bracket; 12 splits it too but tests
// nothing, and once 14 is sequenced nothing.
TEST(SequencingPlan, HandWorkedPlan) {
  SteppedRun run(
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n"
      "U,10,0,7\r\nD,11,0,10,B\r\nK,13,0,11\r\nL,14,0,12\r\nM,15,0,2\r\nN,16,0,0\r\nO,17,0,16,C\r\n"
      "P,18,0,17\r\nQ,19,0,18\r\nR,20,0,16\r\n");
  const BreakDiagnosis d = diagnose_breaks(run.pedigree, run.forest());
  const std::string header = std::string(plan_header) + "\n";
  EXPECT_EQ(table_of(run.pedigree, plan_sequencing(run.pedigree, run.forest(), d, 20)),
            header +
                "1\t19\t\t2\t0\tline to 17 (2 links)\n"
                "2\t20\t\t2\t0\tline to 16 (1 link); trunk from 16 down to 17 (1 link)\n"
                "3\t14\t\t1\t1\tline to 12 (1 link); splits 3-7 (2 links) at 12\n"
                "4\t13\t\t1\t0\tline to 11 (1 link)\n"
                "5\t15\t\t1\t0\tline to 2 (1 link)\n");
  EXPECT_EQ(table_of(run.pedigree, plan_sequencing(run.pedigree, run.forest(), d, 2)),
            header +
                "1\t19\t\t2\t0\tline to 17 (2 links)\n"
                "2\t20\t\t2\t0\tline to 16 (1 link); trunk from 16 down to 17 (1 link)\n");
  // 12 alone in the bracket: she splits it, testing no link.
  SteppedRun lone(
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n");
  EXPECT_EQ(
      table_of(lone.pedigree, plan_sequencing(lone.pedigree, lone.forest(),
                                              diagnose_breaks(lone.pedigree, lone.forest()), 20)),
      header + "1\t12\t\t0\t1\tsplits 3-7 (2 links) at 12\n");
}

// The links that the sequenced units `q` test: a link into d is tested
// when some unit of q lies at or below d and another one of d's clan does
// not.
std::int64_t tested_links(const Pedigree& p, const std::vector<char>& q) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  std::vector<std::int64_t> below(n, 0);
  std::unordered_map<std::int32_t, std::int64_t> in_clan;
  const auto top = [&](std::int32_t u) {
    while (p.mother_table[u] != 0) u = p.mother_table[u];
    return u;
  };
  for (std::int32_t u = 1; u < p.unit_count; ++u) {
    if (q[static_cast<std::size_t>(u)] == 0) continue;
    ++in_clan[top(u)];
    for (std::int32_t a = u; a != 0; a = p.mother_table[a]) ++below[static_cast<std::size_t>(a)];
  }
  std::int64_t tested = 0;
  for (std::int32_t d = 1; d < p.unit_count; ++d) {
    const std::int64_t b = below[static_cast<std::size_t>(d)];
    if (p.mother_table[d] != 0 && b > 0 && b < in_clan[top(d)]) ++tested;
  }
  return tested;
}

TEST(SequencingPlan, EachPickTestsTheMostLinksByTheirDefinition) {
  fixtures::PedigreeShape shape;
  shape.max_records = 40;
  shape.sequenced_percent = 30;
  shape.error_percent = 30;
  shape.syntax_noise = false;
  int planned = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    if (run.forest_unless_cycle() == nullptr) continue;
    const BreakDiagnosis d = diagnose_breaks(p, run.forest());
    const std::int32_t size = 6;
    const std::vector<PlanPick> picks = plan_sequencing(p, run.forest(), d, size);
    // Candidates taken a few at a time give the same plan.
    for (const std::size_t batch : {1, 2, 5}) {
      const std::vector<PlanPick> again = plan_sequencing(p, run.forest(), d, size, batch);
      ASSERT_EQ(again.size(), picks.size()) << "seed " << seed << " batch " << batch;
      for (std::size_t i = 0; i < picks.size(); ++i)
        EXPECT_EQ(again[i].unit, picks[i].unit) << "seed " << seed << " batch " << batch;
    }
    std::vector<char> q(static_cast<std::size_t>(p.unit_count), 0);
    for (std::int32_t u : p.h_list) q[static_cast<std::size_t>(u)] = 1;
    const auto gains = [&](std::int64_t& most) {
      const std::int64_t now = tested_links(p, q);
      std::vector<std::int64_t> gain(static_cast<std::size_t>(p.unit_count), -1);
      most = 0;
      for (std::int32_t u = 1; u < p.unit_count; ++u) {
        if (q[static_cast<std::size_t>(u)] != 0) continue;
        q[static_cast<std::size_t>(u)] = 1;
        gain[static_cast<std::size_t>(u)] = tested_links(p, q) - now;
        q[static_cast<std::size_t>(u)] = 0;
        most = std::max(most, gain[static_cast<std::size_t>(u)]);
      }
      return gain;
    };
    std::int64_t last = -1;
    for (const PlanPick& pick : picks) {
      std::int64_t most = 0;
      const std::vector<std::int64_t> gain = gains(most);
      EXPECT_EQ(gain[static_cast<std::size_t>(pick.unit)], pick.links_tested) << "seed " << seed;
      EXPECT_EQ(pick.links_tested, most) << "seed " << seed;
      EXPECT_TRUE(last < 0 || pick.links_tested <= last) << "seed " << seed;
      EXPECT_TRUE(pick.links_tested > 0 || pick.brackets_narrowed > 0) << "seed " << seed;
      last = pick.links_tested;
      q[static_cast<std::size_t>(pick.unit)] = 1;
    }
    if (static_cast<std::int32_t>(picks.size()) < size) {
      std::int64_t most = 0;
      gains(most);
      EXPECT_EQ(most, 0) << "seed " << seed;
    }
    planned += picks.empty() ? 0 : 1;
  }
  EXPECT_GT(planned, 100);
}

}  // namespace
}  // namespace matriline
