// Candidate mothers on a hand-worked herd: who carries the lower side's
// haplotype, the rules that rule one out (male, born outside the mother's
// ages, on the child's own line), and the ranking by herd, birth year or
// generation, links to the recorded mother and ID, with the facts given
// directly as the readers will give them.
#include "analysis/candidate_mothers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

// IDs are the units: every mother comes before her daughters. Clan 1: 4,
// recorded as a daughter of 1 among A records, has two B daughters: a link
// row from 1 to 4. Clan 7: 7, unsequenced, and five B daughters (8 to 12;
// 12's father is 1); 13 is a B granddaughter of 4, on the child's own line.
const char* const herd =
    "C,1,0,0\r\nC,2,0,1,A\r\nC,3,0,1,A\r\nC,4,0,1\r\nC,5,0,4,B\r\nC,6,0,4,B\r\nC,7,0,0\r\n"
    "C,8,0,7,B\r\nC,9,0,7,B\r\nC,10,0,7,B\r\nC,11,0,7,B\r\nC,12,1,7,B\r\nC,13,0,5,B\r\n";

struct Case {
  const char* name;
  UnitFacts facts;
  CandidateOptions options;
  std::vector<std::int32_t> units;
  std::int64_t count;
};

std::vector<std::int32_t> years(std::initializer_list<std::pair<int, int>> known) {
  std::vector<std::int32_t> v(14, unknown_year);
  for (auto [unit, year] : known) v[static_cast<std::size_t>(unit)] = year;
  return v;
}

TEST(CandidateMothers, RulesAndRanking) {
  SteppedRun run(herd);
  const Pedigree& p = run.pedigree;
  for (std::int32_t u = 1; u < p.unit_count; ++u) ASSERT_EQ(p.id_of(u), u);
  LineStates states;
  const BreakDiagnosis d = diagnose_breaks(p, run.forest(), {}, &states);
  const Lineages l = infer_lineages(p, run.forest(), std::move(states));
  ASSERT_EQ(d.events.size(), 1u);
  ASSERT_EQ(d.events[0].below, 4);

  std::vector<std::uint8_t> sex(14, 0);
  sex[9] = 1;  // a bull
  sex[10] = 2;
  std::vector<std::int32_t> herds(14, -1);
  herds[1] = 0;
  herds[11] = 0;
  herds[10] = 1;
  const std::vector<std::int32_t> born =
      years({{4, 2010}, {1, 2004}, {7, 1980}, {8, 1990}, {10, 2005}, {11, 2007}});
  const Case cases[] = {
      // Nothing known: 7 is of 1's generation, the others one off; 12 is
      // one link from 1 (her father), the rest unreached, in ID order. 5, 6
      // and 13 are on 4's own line.
      {"NothingKnown", {}, {}, {7, 12, 8, 9, 10, 11}, 6},
      {"ListedCut", {}, {std::nullopt, 3}, {7, 12, 8}, 6},
      {"MaleRuledOut", {sex, {}, {}, {}}, {}, {7, 12, 8, 10, 11}, 5},
      // Born 2 to 10 years before 4 (2010): 7 (1980) and 8 (1990) are out,
      // 9's and 12's years are unknown and they stay; known years rank
      // first, the closest to 1's (2004) first, then 12, one link from 1.
      {"AgeRuledOut", {{}, born, {}, {}}, {std::pair{2, 10}}, {10, 11, 12, 9}, 4},
      // Without an age rule the years only rank.
      {"YearsRankOnly", {{}, born, {}, {}}, {}, {10, 11, 8, 7, 12, 9}, 6},
      // 11 shares 1's herd and comes first.
      {"HerdFirst", {sex, born, herds, {}}, {std::pair{2, 10}}, {11, 10, 12}, 3},
      {"FamilyFirst", {{}, {}, {}, herds}, {}, {11, 7, 12, 8, 9, 10}, 6},
  };
  for (const Case& c : cases) {
    const std::vector<CandidateList> lists =
        find_candidate_mothers(p, run.forest(), d, l, HaplotypeRelation(), c.facts, c.options);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].asked) << c.name;
    EXPECT_EQ(lists[0].child, 4) << c.name;
    EXPECT_EQ(lists[0].units, c.units) << c.name;
    EXPECT_EQ(lists[0].count, c.count) << c.name;
  }
}

// A sample row asks only when a link on its own line ties with it: the
// lone record 4 (B among A sisters) asks for 4's mother; 22's sample under
// a mother with two A daughters has no tie and asks nothing.
TEST(CandidateMothers, SampleRowsAskOnlyWhenTiedWithALinkOnTheirLine) {
  SteppedRun run(
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,B\r\nH,20,0,0\r\nS,21,0,20,A\r\n"
      "M,22,0,20,B\r\nD,23,0,22,A\r\nD,24,0,22,A\r\nB,30,0,0,B\r\n");
  const Pedigree& p = run.pedigree;
  LineStates states;
  const BreakDiagnosis d = diagnose_breaks(p, run.forest(), {}, &states);
  const Lineages l = infer_lineages(p, run.forest(), std::move(states));
  const std::vector<CandidateList> lists =
      find_candidate_mothers(p, run.forest(), d, l, HaplotypeRelation(), {}, {});
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(p.id_of(d.events[0].below), 4);
  EXPECT_TRUE(lists[0].asked);
  // 22 and 30 carry B: 30 is a founder like 1, 22 one generation below.
  ASSERT_EQ(lists[0].units.size(), 2u);
  EXPECT_EQ(p.id_of(lists[0].units[0]), 30);
  EXPECT_EQ(p.id_of(lists[0].units[1]), 22);
  EXPECT_EQ(p.id_of(d.events[1].below), 22);
  EXPECT_FALSE(lists[1].asked);
}

// With nothing known but the parents the candidates come from the carriers
// by haplotype and generation; with facts, from a pass over every carrier.
// Facts that say nothing (every sex, year and herd unknown) give the same
// lists, under every model.
TEST(CandidateMothers, TheShortWayAgreesWithThePassOverEveryCarrier) {
  fixtures::PedigreeShape shape;
  shape.max_records = 60;
  shape.error_percent = 30;
  shape.syntax_noise = false;
  int asked = 0;
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    if (run.forest_unless_cycle() == nullptr) continue;
    const std::size_t n = static_cast<std::size_t>(p.unit_count);
    const UnitFacts unknown{std::vector<std::uint8_t>(n, 0),
                            std::vector<std::int32_t>(n, unknown_year),
                            std::vector<std::int32_t>(n, -1),
                            {}};
    for (const CompareModel model : {CompareModel::exact, CompareModel::haplogroup}) {
      ModelOptions options;
      options.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(options));
      LineStates states;
      const BreakDiagnosis d = diagnose_breaks(p, run.forest(), relation, &states);
      const Lineages l = infer_lineages(p, run.forest(), std::move(states));
      for (const std::size_t listed : {std::size_t{3}, std::size_t{10}}) {
        const CandidateOptions o{std::nullopt, listed, 2000};
        const auto fast = find_candidate_mothers(p, run.forest(), d, l, relation, {}, o);
        const auto slow = find_candidate_mothers(p, run.forest(), d, l, relation, unknown, o);
        ASSERT_EQ(fast.size(), slow.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
          EXPECT_EQ(fast[i].asked, slow[i].asked) << "seed " << seed;
          EXPECT_EQ(fast[i].units, slow[i].units) << "seed " << seed << " row " << i;
          EXPECT_EQ(fast[i].count, slow[i].count) << "seed " << seed << " row " << i;
          asked += fast[i].asked && fast[i].count > 0 ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(asked, 50);
}

// A pedigree large enough that the preorder walks its tops in shares and
// the rows are searched in shares: the lists are those of one thread.
TEST(CandidateMothers, ThePoolGivesTheListsOfOneThread) {
  fixtures::PedigreeShape shape;
  shape.min_records = 80000;
  shape.max_records = 80000;
  shape.clans = 400;
  shape.error_percent = 20;
  shape.syntax_noise = false;
  SteppedRun run(fixtures::random_pedigree(7, shape));
  const Pedigree& p = run.pedigree;
  LineStates states;
  const BreakDiagnosis d = diagnose_breaks(p, run.forest(), HaplotypeRelation(), &states);
  const Lineages l = infer_lineages(p, run.forest(), std::move(states));
  ASSERT_GE(d.events.size(), tuning::parallel_candidate_rows);
  ASSERT_GE(static_cast<std::size_t>(p.unit_count), tuning::parallel_preorder_units);
  WorkerPool pool(4);
  const auto alone = find_candidate_mothers(p, run.forest(), d, l, HaplotypeRelation(), {}, {});
  const auto shared =
      find_candidate_mothers(p, run.forest(), d, l, HaplotypeRelation(), {}, {}, &pool);
  ASSERT_EQ(alone.size(), shared.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(alone[i].asked, shared[i].asked) << "row " << i;
    EXPECT_EQ(alone[i].units, shared[i].units) << "row " << i;
    EXPECT_EQ(alone[i].count, shared[i].count) << "row " << i;
  }
}

}  // namespace
}  // namespace matriline
