// Conflict pruning: which units are removed, in which order, with which counts.
#include "analysis/conflict_pruning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/run.hpp"
#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"
#include "report/pruning_reports.hpp"
#include "support/fixtures.hpp"
#include "support/stepped_run.hpp"
#include "support/visited_pairs.hpp"

namespace matriline {
namespace {

using test_support::main_output_header;

const std::string table1_header = "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n";

struct Sample {
  std::int32_t id;
  const char* haplotype;
};

struct PruneCase {
  const char* name;
  std::vector<Sample> positions;               // h_list, in order; an ID may repeat
  std::vector<std::pair<int, int>> conflicts;  // conflicting pairs of positions
  const char* table1;                          // after its header
  std::vector<std::int32_t> removed;           // IDs in removal order
};

// A record for each position: all daughters of one mother (one clan, so
// that exactly the pairs of different haplotypes conflict) when `one_clan`,
// else without parents.
std::string samples(const std::vector<Sample>& positions, bool one_clan) {
  std::string text;
  for (const Sample& p : positions)
    text +=
        "Sample," + std::to_string(p.id) + (one_clan ? ",0,1," : ",0,0,") + p.haplotype + "\r\n";
  return text;
}

// The partner lists of these conflicting pairs of positions.
test_support::PartnerLists partners_of(std::size_t positions,
                                       const std::vector<std::pair<int, int>>& pairs) {
  test_support::PartnerLists partners(positions);
  for (auto [j, k] : pairs) {
    partners[j].push_back(k);
    partners[k].push_back(j);
  }
  for (auto& list : partners) std::sort(list.begin(), list.end());
  return partners;
}

std::string table1_of(const Pedigree& pedigree, const Pruning& pruning) {
  std::string bytes;
  OutputFile out;
  out.attach(&bytes, quoted(table1_name), LineEnd::crlf);
  write_table1(pedigree, pruning, out);
  out.flush();
  return bytes;
}

const PruneCase prune_cases[] = {
    {"NoSequencedUnit", {}, {}, "", {}},
    {"NoConflictingPair", {{10, "Ha"}, {20, "Hb"}}, {}, "", {}},
    {"OneConflictingPair", {{10, "Ha"}, {20, "Hb"}}, {{0, 1}}, "10, Ha  \t1\r\n", {10}},
    // Equal counts: the earliest position wins.
    {"AllThreeConflicting",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hc"}},
     {{0, 1}, {0, 2}, {1, 2}},
     "10, Ha  \t2\r\n20, Hb  \t1\r\n",
     {10, 20}},
    {"ChainMiddleAlone",
     {{10, "Ha"}, {20, "Hb"}, {30, "Ha"}},
     {{0, 1}, {1, 2}},
     "20, Hb  \t2\r\n",
     {20}},
    {"UnitWithThreePartners",
     {{10, "Ha"}, {20, "Ha"}, {40, "Hb"}, {30, "Ha"}},
     {{0, 2}, {1, 2}, {2, 3}},
     "40, Hb  \t3\r\n",
     {40}},
    // Every pair of four conflicts: the removed units keep losing conflicts as
    // later partners go, and are never chosen again.
    {"RemovedUnitsNotChosenAgain",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hc"}, {40, "Hd"}},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
     "10, Ha  \t3\r\n20, Hb  \t2\r\n30, Hc  \t1\r\n",
     {10, 20, 30}},
    // 10 holds positions 0 and 3 and conflicts with 20 and 30 at both. It is
    // chosen first, and both of its positions close their conflicts.
    {"TwoPositionsChosenFirst",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hb"}, {10, "Ha"}},
     {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
     "10, Ha  \t4\r\n",
     {10}},
    // 10 holds positions 0 and 2; its partner 20 has more conflicts and goes
    // first, taking 10 down by 2.
    {"TwoPositionsPartnerChosenFirst",
     {{10, "Ha"}, {20, "Hb"}, {10, "Ha"}, {30, "Ha"}},
     {{0, 1}, {1, 2}, {1, 3}},
     "20, Hb  \t3\r\n",
     {20}},
};

void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.name;
}

class ConflictPruning : public testing::TestWithParam<PruneCase> {};

// The pruning from the clan counts, and the plain pruning over the partner
// lists that the tests hold it against.
TEST_P(ConflictPruning, RemovesTheMostConflictingUntilNoneIsOpen) {
  const PruneCase& c = GetParam();
  test_support::SteppedRun run(samples(c.positions, !c.conflicts.empty()));
  const Pedigree& pedigree = run.pedigree;
  ASSERT_EQ(pedigree.h_list.size(), c.positions.size());
  const test_support::PartnerLists partners = partners_of(c.positions.size(), c.conflicts);
  for (std::size_t j = 0; j < partners.size(); ++j) {
    std::vector<std::int32_t> listed;
    run.counts().list_partners(static_cast<std::int64_t>(j), listed);
    ASSERT_EQ(listed, partners[j]) << "the fixture's clan gives other conflicts at " << j;
  }
  const Pruning counted = run.prune();
  const Pruning plain =
      test_support::prune_by_partners(pedigree, run.compare().conflict_count, partners);
  for (const Pruning* pruning : {&counted, &plain}) {
    SCOPED_TRACE(pruning == &counted ? "counted" : "plain");
    EXPECT_EQ(table1_of(pedigree, *pruning), table1_header + c.table1);
    std::vector<std::int32_t> removed;
    for (std::int32_t unit : pruning->misplaced) removed.push_back(pedigree.ID_table[unit]);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(pruning->removed_count, static_cast<std::int64_t>(c.removed.size()));
    EXPECT_EQ(pruning->first_removed_set, !c.removed.empty());
    if (!c.removed.empty()) {
      EXPECT_EQ(pruning->first_removed_id, c.removed.front());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConflictPruning, testing::ValuesIn(prune_cases),
                         [](const testing::TestParamInfo<PruneCase>& info) {
                           return info.param.name;
                         });

// The same two duplicate-record cases from pedigrees, through a whole run: three
// sisters, one of them sampled in two records.
TEST(DuplicateRecordPruning, WholeRunBothOrders) {
  const struct {
    const char* name;
    const char* pedigree;
    const char* table1;
    const char* main_output;  // after its header
  } cases[] = {
      {"chosen first",
       "Sample,10,0,1,H1\r\nSister,20,0,1,H2\r\nSister,30,0,1,H2\r\nSample,10,0,1,H1\r\n",
       "10, H1  \t4\r\n",
       "10,20,1,1,2,H1,H2,0,ERROR\r\n"
       "10,30,1,1,2,H1,H2,0,ERROR\r\n"
       "10,10,1,10,0,H1,H1,1\r\n"
       "20,30,1,1,2,H2,H2,1\r\n"
       "20,10,1,1,2,H2,H1,0,ERROR\r\n"
       "30,10,1,1,2,H2,H1,0,ERROR\r\n"
       "\r\n"
       "4 errors in 6 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
       "maximal_conflict_count=4  found for unit=10  \r\n"
       "INFORMATIVE_UNITS_COUNT = 3  total_conflict_units_count=3\r\n"
       "actual number of conflicting or misplaced units=1\r\n"
       "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
       "there are 0 misplaced units in 0 branches\r\n"},
      {"partner chosen first",
       "Sample,10,0,1,H1\r\nSister,20,0,1,H2\r\nSample,10,0,1,H1\r\nSister,30,0,1,H1\r\n",
       "20, H2  \t3\r\n",
       "10,20,1,1,2,H1,H2,0,ERROR\r\n"
       "10,10,1,10,0,H1,H1,1\r\n"
       "10,30,1,1,2,H1,H1,1\r\n"
       "20,10,1,1,2,H2,H1,0,ERROR\r\n"
       "20,30,1,1,2,H2,H1,0,ERROR\r\n"
       "10,30,1,1,2,H1,H1,1\r\n"
       "\r\n"
       "3 errors in 6 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
       "maximal_conflict_count=3  found for unit=20  \r\n"
       "INFORMATIVE_UNITS_COUNT = 3  total_conflict_units_count=3\r\n"
       "actual number of conflicting or misplaced units=1\r\n"
       "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
       "there are 0 misplaced units in 0 branches\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = run_in_memory(c.pedigree);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.files["Table1.txt"], table1_header + c.table1);
    EXPECT_EQ(run.files["main_output.txt"], main_output_header + c.main_output);
  }
}

}  // namespace
}  // namespace matriline
